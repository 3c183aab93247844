// A backend listener that follows the connection state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "backend.h"

namespace uatest {

// A listener that follows the connection state of a backend.
class StateListener : public wt::BackendListener {
public:
    void onConnectionState(bool up, const std::string& reason) override {
        {
            std::lock_guard lock(stateMutex_);
            up_ = up;
            reason_ = reason;
            ++changes_;
        }
        stateChanged_.notify_all();
    }
    // True once the state is up (or down, with a reason containing part).
    bool waitUp(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        std::unique_lock lock(stateMutex_);
        return stateChanged_.wait_for(lock, timeout, [&] { return up_; });
    }
    bool waitDown(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        std::unique_lock lock(stateMutex_);
        return stateChanged_.wait_for(lock, timeout,
                                      [&] { return !up_ && changes_ > 0 && reason_.find(part) != std::string::npos; });
    }
    std::string reason() {
        std::lock_guard lock(stateMutex_);
        return reason_;
    }

private:
    std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    bool up_ = false;
    int changes_ = 0;
    std::string reason_;
};

} // namespace uatest
