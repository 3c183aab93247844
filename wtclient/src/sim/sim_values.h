// Pure value functions of the simulation servers.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/variant.h"
#include "sim/sim_address_space.h"

namespace wt::sim {

// x rounded and clamped into vt (numbers, VT_BOOL, VT_DATE as days).
Variant NumberAs(VARTYPE vt, double x);
// The starting value of a writable item.
Variant InitialValue(const ItemModel& item);
// The value of a read-only item elapsedMs after the server started.
Variant SampleValue(const ItemModel& item, std::string_view id, uint64_t elapsedMs, FILETIME now);
inline Variant SampleValue(const ItemDef& item, uint64_t elapsedMs, FILETIME now)
{
    return SampleValue(item, item.id, elapsedMs, now);
}

inline constexpr uint32_t kQualityGood = 192;
inline constexpr uint32_t kQualityUncertain = 64;
// The quality of an item elapsedMs after the server started.
uint32_t SampleQuality(const ItemModel& item, uint64_t elapsedMs);

bool SameValue(const VARIANT& a, const VARIANT& b);
// True when a change from last to next is to be reported: always for items
// without a range or with no deadband, else when it exceeds deadband percent
// of the range.
bool PassesDeadband(const ItemModel& item, const VARIANT& last, const VARIANT& next, float deadbandPercent);

} // namespace wt::sim
