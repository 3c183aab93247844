// One monitored item's change from a Publish response.  Kept small and
// trivially destructible: the client reads thousands of them per response,
// on another thread than the one that decoded them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ua/types.h"

namespace wt::ua {

class Reader;

struct ItemNotification {
    static constexpr uint32_t kNotBoxed = UINT32_MAX;

    uint32_t clientHandle = 0;
    StatusCode status = 0; // Good when the server sent none
    DateTime time = 0;     // the source time, else the server time (hasTime)
    // A scalar of a fixed-size type (the numbers, Boolean, DateTime,
    // StatusCode) is held here, its bytes as decoded; Null when there is
    // no value.  Any other value is in the result's boxed values.
    uint64_t bits = 0;
    uint32_t boxed = kNotBoxed;
    BuiltinType type = BuiltinType::Null;
    bool hasTime = false;

    template <class T> T as() const {
        static_assert(sizeof(T) <= sizeof(bits));
        T v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

// A MonitoredItemNotification's DataValue (after its client handle) into n,
// a value that is not a fixed-size scalar appended to boxed.
void DecodeNotification(Reader& r, ItemNotification& n, std::vector<Variant>& boxed);

// The value of n as a Variant (boxed: a copy of it).
Variant ValueOf(const ItemNotification& n, const std::vector<Variant>& boxed);

// The value as a double, for numeric types; false otherwise.
bool NumericValue(const ItemNotification& n, const std::vector<Variant>& boxed, double& out);

} // namespace wt::ua
