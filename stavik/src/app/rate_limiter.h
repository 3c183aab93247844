// A token bucket: up to `burst` events at once, refilled at `perSecond`.
#pragma once

#include <algorithm>
#include <chrono>

namespace stavik {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    RateLimiter(double perSecond, double burst) : perSecond_(perSecond), burst_(burst), tokens_(burst) {}

    // True when one more event may happen now (and counts it).
    bool take(Clock::time_point now) {
        if (last_ != Clock::time_point{})
            tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * perSecond_);
        last_ = now;
        if (tokens_ < 1.0)
            return false;
        tokens_ -= 1.0;
        return true;
    }

private:
    double perSecond_;
    double burst_;
    double tokens_;
    Clock::time_point last_{};
};

} // namespace stavik
