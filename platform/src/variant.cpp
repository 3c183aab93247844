// VARIANT, BSTR and the conversions of VariantChangeType.
#include "platform/variant.h"

#include "variant_text.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <time.h>

// ---------------------------------------------------------------------------
// BSTR: a 32-bit byte count, then the text, then a NUL.

BSTR SysAllocStringLen(const char* text, uint32_t length) {
    // Leaves room for the count and the NUL, so that the size below cannot wrap even where size_t
    // has 32 bits.
    if (length > UINT32_MAX - sizeof(uint32_t) - 1)
        return nullptr;
    auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + length + 1));
    if (!block)
        return nullptr;
    std::memcpy(block, &length, sizeof length);
    // The result points at the text, four bytes into the block. SysFreeString and SysStringLen
    // step back by the same amount, so they must be given a pointer made here or null.
    char* s = block + sizeof(uint32_t);
    // The text is copied by length and may hold NUL bytes. Without a source the buffer is filled
    // with zeros.
    if (text)
        std::memcpy(s, text, length);
    else
        std::memset(s, 0, length);
    s[length] = '\0';
    return s;
}

// Takes the text up to its first NUL. A null result means null input, a text that is too long or a
// failed allocation.
BSTR SysAllocString(const char* text) {
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text);
    if (n > UINT32_MAX / 2)
        return nullptr;
    return SysAllocStringLen(text, static_cast<uint32_t>(n));
}

void SysFreeString(BSTR text) {
    if (text)
        std::free(text - sizeof(uint32_t));
}

// Reads the stored count instead of searching for the NUL, so NUL bytes inside the text are
// counted too.
uint32_t SysStringLen(BSTR text) {
    if (!text)
        return 0;
    uint32_t n;
    std::memcpy(&n, text - sizeof(uint32_t), sizeof n);
    return n;
}

// ---------------------------------------------------------------------------

namespace {

// Guards VariantCopy and VariantChangeType. Of the types let through, VT_BSTR is the one that owns
// memory, which is why a plain struct copy does for the others. Another owning type would need its
// own handling in VariantCopy and VariantClear.
bool KnownType(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_ERROR: case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2:
    case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// A numeric source value, kept exact for 64-bit integers.
struct Number {
    // Tells which of i, u and d holds the value; the other two stay zero.
    enum Kind { Signed, Unsigned, Real } kind = Signed;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool fromBool = false; // VARIANT_TRUE wraps to all ones in unsigned targets

    static Number S(int64_t v) { Number n; n.kind = Signed; n.i = v; return n; }
    static Number U(uint64_t v) { Number n; n.kind = Unsigned; n.u = v; return n; }
    static Number R(double v) { Number n; n.kind = Real; n.d = v; return n; }

    // Integers beyond 2^53 may be rounded here, so integer, currency and text targets read i or u
    // directly.
    double AsDouble() const {
        return kind == Signed ? static_cast<double>(i) : kind == Unsigned ? static_cast<double>(u) : d;
    }
    bool IsZero() const { return kind == Signed ? i == 0 : kind == Unsigned ? u == 0 : d == 0.0; }
};

// Integer targets: range and where the value goes.
struct IntegerTarget {
    VARTYPE vt;
    // The limits need a long double with at least 64 bits of precision: in a 53-bit double the
    // VT_I8 maximum would round up to 2^63.
    long double min, max;
    bool isUnsigned;
    unsigned bits;
};

constexpr IntegerTarget kIntegerTargets[] = {
    {VT_I1, -128.0L, 127.0L, false, 8},
    {VT_UI1, 0.0L, 255.0L, true, 8},
    {VT_I2, -32768.0L, 32767.0L, false, 16},
    {VT_UI2, 0.0L, 65535.0L, true, 16},
    {VT_I4, -2147483648.0L, 2147483647.0L, false, 32},
    {VT_INT, -2147483648.0L, 2147483647.0L, false, 32},
    {VT_UI4, 0.0L, 4294967295.0L, true, 32},
    {VT_UINT, 0.0L, 4294967295.0L, true, 32},
    {VT_I8, -9223372036854775808.0L, 9223372036854775807.0L, false, 64},
    {VT_UI8, 0.0L, 18446744073709551615.0L, true, 64},
};

const IntegerTarget* FindIntegerTarget(VARTYPE vt) {
    for (const auto& t : kIntegerTargets)
        if (t.vt == vt)
            return &t;
    return nullptr;
}

// Takes the value in a signed and an unsigned form and uses the one that fits the target, so
// callers may pass 0 for the other. The range has to be checked before, because the casts narrow
// silently.
void StoreInteger(VARIANT* out, const IntegerTarget& t, int64_t s, uint64_t u) {
    out->vt = t.vt;
    switch (t.vt) {
    case VT_I1: out->cVal = static_cast<int8_t>(s); break;
    case VT_UI1: out->bVal = static_cast<uint8_t>(u); break;
    case VT_I2: out->iVal = static_cast<int16_t>(s); break;
    case VT_UI2: out->uiVal = static_cast<uint16_t>(u); break;
    case VT_I4: out->lVal = static_cast<int32_t>(s); break;
    case VT_INT: out->intVal = static_cast<int32_t>(s); break;
    case VT_UI4: out->ulVal = static_cast<uint32_t>(u); break;
    case VT_UINT: out->uintVal = static_cast<uint32_t>(u); break;
    case VT_I8: out->llVal = s; break;
    case VT_UI8: out->ullVal = u; break;
    default: break;
    }
}

HRESULT ToInteger(const Number& n, const IntegerTarget& t, VARIANT* out) {
    // True is held as -1, which the range test below would refuse for an unsigned target.
    if (n.fromBool && t.isUnsigned) {
        // For 8 bits this is (1 << 8) - 1 = 255. Shifting a 64-bit value by 64 is undefined, hence
        // the separate case.
        const uint64_t all = t.bits == 64 ? UINT64_MAX : ((uint64_t{1} << t.bits) - 1);
        StoreInteger(out, t, 0, n.i ? all : 0);
        return S_OK;
    }
    switch (n.kind) {
    case Number::Signed:
        // A value out of range is refused rather than wrapped: -1 to VT_UI2 is an overflow, not
        // 65535.
        if (static_cast<long double>(n.i) < t.min || static_cast<long double>(n.i) > t.max)
            return DISP_E_OVERFLOW;
        StoreInteger(out, t, n.i, static_cast<uint64_t>(n.i));
        return S_OK;
    case Number::Unsigned:
        // No target has a minimum above 0, so the upper limit is enough.
        if (static_cast<long double>(n.u) > t.max)
            return DISP_E_OVERFLOW;
        StoreInteger(out, t, static_cast<int64_t>(n.u), n.u);
        return S_OK;
    case Number::Real: {
        // NaN has to be caught here: it compares false with both limits and would get through to
        // the cast.
        if (!std::isfinite(n.d))
            return DISP_E_OVERFLOW;
        // Rounding comes before the range test: 255.4 becomes 255 and fits VT_UI1, while 255.5
        // becomes 256 and overflows.
        const long double r = std::nearbyint(static_cast<long double>(n.d)); // half to even
        if (r < t.min || r > t.max)
            return DISP_E_OVERFLOW;
        if (t.isUnsigned)
            StoreInteger(out, t, 0, static_cast<uint64_t>(r));
        else
            StoreInteger(out, t, static_cast<int64_t>(r), 0);
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

constexpr double kMinDate = -657434.0;    // year 100
constexpr double kMaxDate = 2958466.0;    // after 9999-12-31
constexpr long double kCyScale = 10000.0L;

// Common end of the numeric conversions, also for numbers read from text. It sets out->vt only on
// success, so an out that came in as VT_EMPTY is still VT_EMPTY after a failure and VariantClear
// frees nothing.
HRESULT FromNumber(const Number& n, VARTYPE vt, VARIANT* out) {
    if (const IntegerTarget* t = FindIntegerTarget(vt))
        return ToInteger(n, *t, out);
    const double d = n.AsDouble();
    switch (vt) {
    case VT_R4:
        // Infinity and NaN pass through to the float; finite values too large for it overflow.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            return DISP_E_OVERFLOW;
        out->vt = VT_R4;
        out->fltVal = static_cast<float>(d);
        return S_OK;
    case VT_R8:
        out->vt = VT_R8;
        out->dblVal = d;
        return S_OK;
    case VT_DATE:
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(d >= kMinDate && d < kMaxDate))
            return DISP_E_OVERFLOW;
        out->vt = VT_DATE;
        out->date = d;
        return S_OK;
    // A currency is stored as a count of 1/10000: 1.23456 is scaled to 12345.6 and stored as
    // 12346. Integers are scaled from i or u and so avoid the rounding of a double.
    case VT_CY: {
        long double scaled;
        if (n.kind == Number::Signed)
            scaled = static_cast<long double>(n.i) * kCyScale;
        else if (n.kind == Number::Unsigned)
            scaled = static_cast<long double>(n.u) * kCyScale;
        else
            scaled = std::nearbyint(static_cast<long double>(d) * kCyScale);
        if (!std::isfinite(scaled) || scaled < -9223372036854775808.0L || scaled > 9223372036854775807.0L)
            return DISP_E_OVERFLOW;
        out->vt = VT_CY;
        out->cyVal = static_cast<int64_t>(scaled);
        return S_OK;
    }
    case VT_BOOL:
        out->vt = VT_BOOL;
        // No rounding takes place, so 0.1 is true.
        out->boolVal = n.IsZero() ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    case VT_BSTR: {
        std::string text;
        // Tested first because a boolean is also of kind Signed and would otherwise be written as
        // -1 or 0.
        if (n.fromBool)
            text = n.i ? "True" : "False";
        else if (n.kind == Number::Signed)
            text = std::to_string(n.i);
        else if (n.kind == Number::Unsigned)
            text = std::to_string(n.u);
        else
            text = variant_text::FormatReal(d, 15);
        out->bstrVal = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
        if (!out->bstrVal)
            return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// The numeric value of a non-text source; false when it has none.
bool NumberOf(const VARIANT& v, Number& n) {
    switch (v.vt) {
    case VT_EMPTY: n = Number::S(0); return true;
    case VT_I1: n = Number::S(v.cVal); return true;
    case VT_UI1: n = Number::U(v.bVal); return true;
    case VT_I2: n = Number::S(v.iVal); return true;
    case VT_UI2: n = Number::U(v.uiVal); return true;
    case VT_I4: n = Number::S(v.lVal); return true;
    case VT_INT: n = Number::S(v.intVal); return true;
    case VT_UI4: n = Number::U(v.ulVal); return true;
    case VT_UINT: n = Number::U(v.uintVal); return true;
    case VT_I8: n = Number::S(v.llVal); return true;
    case VT_UI8: n = Number::U(v.ullVal); return true;
    case VT_R4: n = Number::R(v.fltVal); return true;
    case VT_R8: n = Number::R(v.dblVal); return true;
    case VT_DATE: n = Number::R(v.date); return true;
    case VT_CY:
        // Whole amounts stay integers and so remain exact: 20000 gives the signed 2, while 15000
        // gives the real 1.5.
        if (v.cyVal % 10000 == 0)
            n = Number::S(v.cyVal / 10000);
        else
            n = Number::R(static_cast<double>(static_cast<long double>(v.cyVal) / kCyScale));
        return true;
    case VT_BOOL:
        n = Number::S(v.boolVal ? -1 : 0);
        n.fromBool = true;
        return true;
    default:
        return false;
    }
}

HRESULT FromText(std::string_view text, VARTYPE vt, VARIANT* out) {
    if (vt == VT_BSTR) {
        out->bstrVal = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
        if (!out->bstrVal)
            return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
    if (vt == VT_DATE) {
        double date;
        if (!variant_text::ParseDate(text, date))
            return DISP_E_TYPEMISMATCH;
        out->vt = VT_DATE;
        out->date = date;
        return S_OK;
    }
    if (vt == VT_BOOL) {
        // Text that is no boolean word falls through to the number path, where FromNumber makes
        // each nonzero value true.
        if (auto b = variant_text::ParseBoolWord(text)) {
            out->vt = VT_BOOL;
            out->boolVal = *b ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    Number n;
    int64_t i;
    uint64_t u;
    double d;
    // The text decides the kind of number, which then meets the same range checks as a number from
    // a non-text source.
    switch (variant_text::ParseNumber(text, i, u, d)) {
    case variant_text::NumberText::Signed: n = Number::S(i); break;
    case variant_text::NumberText::Unsigned: n = Number::U(u); break;
    case variant_text::NumberText::Real: n = Number::R(d); break;
    case variant_text::NumberText::Overflow: return DISP_E_OVERFLOW;
    case variant_text::NumberText::Invalid: return DISP_E_TYPEMISMATCH;
    }
    return FromNumber(n, vt, out);
}

// Expects out to be VT_EMPTY. The order of the tests matters: equal types are copied before
// VT_NULL and VT_ERROR are refused, and the special cases for text come before the general path
// through NumberOf and FromNumber.
HRESULT Convert(const VARIANT& src, VARTYPE vt, VARIANT* out) {
    if (vt == VT_EMPTY)
        return S_OK; // out already VT_EMPTY
    if (src.vt == vt)
        return VariantCopy(out, &src);
    if (vt == VT_NULL)
        return src.vt == VT_EMPTY ? (out->vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
    if (src.vt == VT_NULL || src.vt == VT_ERROR || vt == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    if (src.vt == VT_BSTR) {
        // A null BSTR is read as empty text, as SysStringLen gives 0 for it.
        const char* s = src.bstrVal ? src.bstrVal : "";
        return FromText(std::string_view(s, SysStringLen(src.bstrVal)), vt, out);
    }
    // Without this case a date would be written as its plain day number.
    if (src.vt == VT_DATE && vt == VT_BSTR) {
        std::string text;
        if (!variant_text::FormatDate(src.date, text))
            return DISP_E_OVERFLOW;
        return FromText(text, VT_BSTR, out);
    }
    // NumberOf turns an empty variant into 0, so the general path would give the text 0 instead of
    // an empty one.
    if (src.vt == VT_EMPTY && vt == VT_BSTR)
        return FromText("", VT_BSTR, out);
    // Formats the stored integer, so the amount does not pass through a double.
    if (src.vt == VT_CY && vt == VT_BSTR) {
        const std::string text = variant_text::FormatCurrency(src.cyVal);
        return FromText(text, VT_BSTR, out);
    }
    // Widening a float to double exposes its rounding: 0.1f is 0.100000001490116 to 15 digits. So
    // 7 is passed here, where the general path passes 15.
    if (src.vt == VT_R4 && vt == VT_BSTR) {
        const std::string text = variant_text::FormatReal(src.fltVal, 7);
        return FromText(text, VT_BSTR, out);
    }
    Number n;
    if (!NumberOf(src, n))
        return DISP_E_TYPEMISMATCH;
    return FromNumber(n, vt, out);
}

} // namespace

// Overwrites without freeing, so it is meant for fresh memory or for a variant whose string has
// been handed on. A variant that still owns its string needs VariantClear.
void VariantInit(VARIANT* v) {
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v)
        return E_INVALIDARG;
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    // Also drops the freed pointer, so that a second VariantClear frees nothing.
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
    if (!destination || !source)
        return E_INVALIDARG;
    if (destination == source)
        return S_OK;
    if (!KnownType(source->vt))
        return DISP_E_BADVARTYPE;
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal) {
        // The new string is made before the destination is cleared, so a failed allocation leaves
        // the destination as it was. A null string skips this and is copied as null.
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    }
    VariantClear(destination);
    *destination = copy;
    return S_OK;
}

// Converts into a local result first, which lets source and destination be the same variant. The
// unnamed third parameter has no effect.
HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, uint16_t, VARTYPE vt) {
    if (!destination || !source)
        return E_INVALIDARG;
    if (!KnownType(source->vt) || !KnownType(vt))
        return DISP_E_BADVARTYPE;
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Convert(*source, vt, &result);
    if (hr != S_OK) {
        VariantClear(&result);
        // After a failed conversion a separate destination is emptied, while a variant converted
        // in place keeps its old value. The argument and type checks above return without touching
        // either.
        if (destination != source)
            VariantClear(destination);
        return hr;
    }
    VariantClear(destination); // also when it is the source: result owns its own copy
    *destination = result;
    return S_OK;
}

// ---------------------------------------------------------------------------

namespace {
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL; // 1970-01-01 in FILETIME ticks
// Links tick counts to date values: kUnixEpochTicks / kTicksPerDay is 134774 days, and 134774 -
// 109205 = 25569 is the date value of 1970-01-01.
constexpr double kDaysFrom1601To1899 = 109205.0;            // 1601-01-01 .. 1899-12-30
constexpr double kTicksPerDay = 86400.0 * 1e7;
} // namespace

uint64_t FileTimeToTicks(FILETIME ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME TicksToFileTime(uint64_t ticks) {
    return FILETIME{static_cast<uint32_t>(ticks & 0xFFFFFFFFu), static_cast<uint32_t>(ticks >> 32)};
}

FILETIME FileTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // A tick is 100 nanoseconds, so the nanoseconds are divided by 100 and the remainder is
    // dropped.
    const uint64_t ticks = kUnixEpochTicks + static_cast<uint64_t>(ts.tv_sec) * kTicksPerSecond +
                           static_cast<uint64_t>(ts.tv_nsec) / 100;
    return TicksToFileTime(ticks);
}

double FileTimeToDate(FILETIME ft) {
    // Tick counts above 2^53 are rounded when they become a double, so the lowest ticks may be
    // lost.
    const double linear = static_cast<double>(FileTimeToTicks(ft)) / kTicksPerDay - kDaysFrom1601To1899;
    // Date values are not linear before 1899-12-30, because the fraction counts forward from
    // midnight: -1.25 is 06:00 on 1899-12-29, which is -0.75 days counted straight through.
    return variant_text::DateFromLinear(linear);
}

// Gives false for a date that is not finite or lies before 1601, and then leaves ft unchanged.
bool DateToFileTime(double date, FILETIME& ft) {
    if (!std::isfinite(date))
        return false;
    const double ticks = (variant_text::LinearFromDate(date) + kDaysFrom1601To1899) * kTicksPerDay;
    if (!(ticks >= 0.0 && ticks < 18446744073709551616.0))
        return false;
    ft = TicksToFileTime(static_cast<uint64_t>(std::llround(ticks)));
    return true;
}

// ---------------------------------------------------------------------------
// Variant

Variant::Variant(const VARIANT& v) {
    // Must come before VariantCopy, which clears its destination and could otherwise free a stray
    // pointer left in raw memory.
    VariantInit(&v_);
    const HRESULT hr = VariantCopy(&v_, &v);
    if (hr == E_OUTOFMEMORY)
        throw std::bad_alloc();
    if (hr != S_OK)
        throw VariantError(hr, "invalid variant type");
}

Variant::Variant(const Variant& other) : Variant(other.v_) {}

// Takes over the string pointer and empties the source, so that the string has a single owner.
Variant::Variant(Variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }

Variant& Variant::operator=(const Variant& other) {
    if (this != &other) {
        // Copying may throw, and does so here before *this has been touched; the move that follows
        // cannot.
        Variant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
    if (this != &other) {
        // Without the test for self-assignment this would free the very string that the next line
        // takes over.
        VariantClear(&v_);
        v_ = other.v_;
        VariantInit(&other.v_);
    }
    return *this;
}

Variant Variant::FromFloat(float f) {
    Variant v;
    v.v_.vt = VT_R4;
    v.v_.fltVal = f;
    return v;
}

Variant Variant::FromDouble(double d) {
    Variant v;
    v.v_.vt = VT_R8;
    v.v_.dblVal = d;
    return v;
}

Variant Variant::FromBool(bool b) {
    Variant v;
    v.v_.vt = VT_BOOL;
    // VARIANT_TRUE is -1 and not 1, so b cannot be stored as it is.
    v.v_.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::FromInt32(int32_t i) {
    Variant v;
    v.v_.vt = VT_I4;
    v.v_.lVal = i;
    return v;
}

Variant Variant::FromString(std::string_view s) {
    // Checked before the cast to 32 bits, which would cut off a larger size.
    if (s.size() > UINT32_MAX / 2)
        throw VariantError(E_OUTOFMEMORY, "string too long for a variant");
    Variant v;
    v.v_.bstrVal = SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
    if (!v.v_.bstrVal)
        throw std::bad_alloc();
    // Set last, so that v never claims a string that was not allocated.
    v.v_.vt = VT_BSTR;
    return v;
}

// Returns string literals, so the caller has nothing to free.
static const char* ConversionText(HRESULT hr) {
    switch (hr) {
    case DISP_E_OVERFLOW: return "value out of range for the type";
    case DISP_E_TYPEMISMATCH: return "type mismatch";
    case DISP_E_BADVARTYPE: return "invalid variant type";
    case E_OUTOFMEMORY: return "out of memory";
    default: return "conversion failed";
    }
}

// Converts in place. When this throws, v_ still holds its old value, since VariantChangeType does
// not clear a destination that is also the source.
void Variant::ChangeType(VARTYPE vt) {
    const HRESULT hr = VariantChangeType(&v_, &v_, 0, vt);
    if (hr != S_OK)
        throw VariantError(hr, ConversionText(hr));
}

// Converts into a separate variant, so v_ keeps its type and value. An empty variant gives an
// empty string, while VT_NULL and VT_ERROR throw with a type mismatch.
std::string Variant::ToString() const {
    VARIANT text;
    VariantInit(&text);
    const HRESULT hr = VariantChangeType(&text, &v_, 0, VT_BSTR);
    if (hr != S_OK)
        throw VariantError(hr, ConversionText(hr));
    // Passing the length keeps NUL bytes inside the text. The pointer can be null when v_ is a
    // VT_BSTR without a string, as VariantCopy keeps it null.
    std::string s(text.bstrVal ? text.bstrVal : "", SysStringLen(text.bstrVal));
    VariantClear(&text);
    return s;
}
