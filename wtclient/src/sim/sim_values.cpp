/*
 * Turns an item's model and the time since the server started into the value and quality a
 * simulated server reports, and decides which changes are worth reporting. Results depend on the
 * arguments alone, so the same item and moment give the same answer. SampleValue picks a number by
 * behaviour and hands it to NumberAs, which fits it into the item's VARIANT type. SameValue and
 * PassesDeadband go the other way, reading two VARIANTs back as numbers to compare them.
 */
#include "sim/sim_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace wt::sim {
namespace {

// A FILETIME counts 100 ns ticks from 1601, while VT_DATE counts days from 30 December 1899; these
// two constants convert between them.
constexpr double kDaysFrom1601To1899 = 109205.0;
constexpr double kTicksPerDay = 864e9;

template <typename T>
T Clamped(double x)
{
    // By default ties go to the even neighbour, so 2.5 becomes 2. The limits are tested before the
    // cast because casting an out-of-range double to an integer is undefined; 300 as uint8_t gives
    // 255.
    const double r = std::nearbyint(x);
    if (r <= static_cast<double>(std::numeric_limits<T>::lowest()))
        return std::numeric_limits<T>::lowest();
    if (r >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

double AsNumber(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_INT: return v.intVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI8: return static_cast<double>(v.ullVal);
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    case VT_BOOL: return v.boolVal ? 1.0 : 0.0;
    default: return 0.0;
    }
}

// Deterministic noise in 0..1 for one item and one time slot.
double Noise(std::string_view id, uint64_t slot)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : id)
        h = (h ^ c) * 1099511628211ull;
    // The slot is mixed in after the id, so one item moves on from slot to slot and two items
    // differ within the same slot.
    h ^= slot + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    // The top 53 bits fit a double exactly, so the result can be 0 but stays below 1.
    return static_cast<double>(h >> 11) / static_cast<double>(1ull << 53);
}

} // namespace

Variant NumberAs(VARTYPE vt, double x)
{
    Variant out;
    VARIANT& v = *out.ptr();
    v.vt = vt;
    switch (vt) {
    case VT_I1: v.cVal = Clamped<int8_t>(x); break;
    case VT_UI1: v.bVal = Clamped<uint8_t>(x); break;
    case VT_I2: v.iVal = Clamped<int16_t>(x); break;
    case VT_UI2: v.uiVal = Clamped<uint16_t>(x); break;
    case VT_I4: v.lVal = Clamped<int32_t>(x); break;
    case VT_UI4: v.ulVal = Clamped<uint32_t>(x); break;
    case VT_INT: v.intVal = Clamped<int32_t>(x); break;
    case VT_UINT: v.uintVal = Clamped<uint32_t>(x); break;
    case VT_R4: v.fltVal = static_cast<float>(x); break;
    case VT_R8: v.dblVal = x; break;
    case VT_DATE: v.date = x; break;
    case VT_BOOL: v.boolVal = x != 0.0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    // An unsupported type yields an empty Variant instead of a tag without a matching value.
    default: v.vt = VT_EMPTY; break;
    }
    return out;
}

Variant InitialValue(const ItemModel& item)
{
    // Text has no numeric start value, so item.initial is ignored here.
    if (item.vartype == VT_BSTR)
        return Variant::FromString("OFF");
    return NumberAs(item.vartype, item.initial);
}

Variant SampleValue(const ItemModel& item, std::string_view id, uint64_t elapsedMs, FILETIME now)
{
    // A period of 0 becomes 1 ms, which keeps the divisions below defined.
    const uint64_t period = std::max<uint32_t>(item.periodMs, 1);
    // With period 1000, phase 250 and 2900 ms elapsed, t is 3150 and slot is 3; a ramp from 0 to
    // 200 stands at 0.15 of its range, which is 30.
    const uint64_t t = elapsedMs + item.phaseMs;
    const uint64_t slot = t / period;
    switch (item.behaviour) {
    case Behaviour::Ramp: {
        const double fraction = static_cast<double>(t % period) / static_cast<double>(period);
        return NumberAs(item.vartype, item.low + (item.high - item.low) * fraction);
    }
    case Behaviour::Random:
        return NumberAs(item.vartype, item.low + (item.high - item.low) * Noise(id, slot));
    case Behaviour::Toggle:
        return NumberAs(item.vartype, static_cast<double>(slot % 2));
    case Behaviour::OnOff:
        return Variant::FromString(slot % 2 ? "ON" : "OFF");
    case Behaviour::Clock: {
        const uint64_t ticks = FileTimeToTicks(now);
        // Whole seconds only, so the clock value changes once a second however often it is
        // sampled.
        const uint64_t seconds = ticks / 10000000ull;
        return NumberAs(VT_DATE, static_cast<double>(seconds) * 1e7 / kTicksPerDay - kDaysFrom1601To1899);
    }
    case Behaviour::Static:
        break;
    }
    return InitialValue(item);
}

uint32_t SampleQuality(const ItemModel& item, uint64_t elapsedMs)
{
    if (item.qualityPeriodMs == 0)
        return kQualityGood;
    // With a period of 5000 the quality is good for 0 to 4999 ms, uncertain for 5000 to 9999, then
    // good again.
    return (elapsedMs / item.qualityPeriodMs) % 2 ? kQualityUncertain : kQualityGood;
}

bool SameValue(const VARIANT& a, const VARIANT& b)
{
    if (a.vt != b.vt)
        return false;
    if (a.vt == VT_BSTR) {
        // A null BSTR counts as length 0 and so equals an empty string.
        const uint32_t la = a.bstrVal ? SysStringLen(a.bstrVal) : 0;
        const uint32_t lb = b.bstrVal ? SysStringLen(b.bstrVal) : 0;
        return la == lb && (la == 0 || std::memcmp(a.bstrVal, b.bstrVal, la) == 0);
    }
    if (a.vt == VT_EMPTY || a.vt == VT_NULL)
        return true;
    return AsNumber(a) == AsNumber(b);
}

bool PassesDeadband(const ItemModel& item, const VARIANT& last, const VARIANT& next, float deadbandPercent)
{
    if (!item.hasRange || deadbandPercent <= 0.0f || last.vt != next.vt || next.vt == VT_BSTR)
        return true;
    // The change must exceed the limit: at 1 percent of a range 0 to 200 the limit is 2, so 50 to
    // 52 is held back and 50 to 52.5 is reported.
    const double limit = static_cast<double>(deadbandPercent) / 100.0 * std::fabs(item.high - item.low);
    return std::fabs(AsNumber(next) - AsNumber(last)) > limit;
}

} // namespace wt::sim
