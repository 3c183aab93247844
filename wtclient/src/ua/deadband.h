// Percent deadband applied in the client where the server refuses the filter.
#pragma once

#include <cmath>

namespace wt::ua {

// True when value moved further than percent of (high - low) from the last
// reported value.
inline bool ExceedsDeadband(double last, double value, double percent, double low, double high) {
    if (std::isnan(last) != std::isnan(value))
        return true;
    return std::fabs(value - last) > percent / 100.0 * (high - low);
}

} // namespace wt::ua
