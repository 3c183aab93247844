/*
 * Translates between UA values and the VARIANTs, quality numbers and dates of the OPC client
 * surface. The kVartypes table serves both directions: ToVariant takes the type tag from it and
 * learns which types are shown as text, FromVariant learns which type to convert to. Fixed-size
 * values share FixedToVariant, whether they come from a Variant or a notification, and text types
 * go through TextOf. Apart from constant tables the functions share no state.
 */
#include "ua/value_mapping.h"

#include <array>
#include <cmath>

#include "ua/node_id_text.h"
#include "ua/status_codes.h"

namespace wt::ua {

namespace {
// In 100 ns ticks since 1601-01-01: 109205 days of 864000000000 ticks each.
constexpr int64_t kOleEpochTicks = 94353120000000000LL; // 1899-12-30
constexpr double kTicksPerDay = 864000000000.0;

// Indexed by the numeric value of BuiltinType, so the order is fixed. VT_EMPTY marks types that
// have no VARIANT form, such as ByteString at index 15.
constexpr std::array<VARTYPE, kMaxBuiltinType + 1> kVartypes = {
    VT_EMPTY, VT_BOOL, VT_I1,    VT_UI1,   VT_I2,    VT_UI2,   VT_I4,    VT_UI4,  VT_I8,
    VT_UI8,   VT_R4,   VT_R8,    VT_BSTR,  VT_DATE,  VT_BSTR,  VT_EMPTY, VT_BSTR, VT_BSTR,
    VT_BSTR,  VT_UI4,  VT_BSTR,  VT_BSTR,  VT_EMPTY, VT_EMPTY, VT_EMPTY, VT_EMPTY,
};

struct SubtypeOf {
    uint32_t dataType;
    BuiltinType builtin;
};
// Well-known ns=0 subtypes of built-in types.
constexpr std::array<SubtypeOf, 11> kSubtypes = {{
    {29, BuiltinType::Int32},     // Enumeration
    {288, BuiltinType::UInt32},   // IntegerId
    {289, BuiltinType::UInt32},   // Counter
    {290, BuiltinType::Double},   // Duration
    {291, BuiltinType::String},   // NumericRange
    {292, BuiltinType::String},   // Time
    {293, BuiltinType::DateTime}, // Date
    {294, BuiltinType::DateTime}, // UtcTime
    {295, BuiltinType::String},   // LocaleId
    {852, BuiltinType::Int32},    // ServerState
    {17588, BuiltinType::UInt32}, // Index
}};

struct QualityRule {
    StatusCode code;
    uint32_t quality;
};
// The main quality is in the top two bits of the low byte and the sub-status below them: 216 is
// Good (192) plus 24, 68 is Uncertain (64) plus 4. A code needs a row only if its sub-status is
// not 0.
constexpr std::array<QualityRule, 13> kQualities = {{
    {kGoodLocalOverride, 216},
    {kBadConfigurationError, 4},
    {kBadNotConnected, 8},
    {kBadDeviceFailure, 12},
    {kBadSensorFailure, 16},
    {kBadCommunicationError, 24},
    {kBadOutOfService, 28},
    {kBadWaitingForInitialData, 32},
    {kUncertainLastUsableValue, 68},
    {kUncertainSensorNotAccurate, 80},
    {kUncertainEngineeringUnitsExceeded, 84},
    {kUncertainSubNormal, 88},
    {kGood, 192},
}};

// Scalars of other kinds give an empty string. A LocalizedText loses its locale and a
// QualifiedName its namespace index.
std::string TextOf(const Scalar& s) {
    if (auto str = std::get_if<std::string>(&s))
        return *str;
    if (auto lt = std::get_if<LocalizedText>(&s))
        return lt->text;
    if (auto qn = std::get_if<QualifiedName>(&s))
        return qn->name;
    if (auto id = std::get_if<NodeId>(&s))
        return FormatNodeId(*id);
    if (auto x = std::get_if<ExpandedNodeId>(&s))
        return FormatNodeId(x->id);
    if (auto g = std::get_if<Guid>(&s)) {
        NodeId n;
        n.kind = NodeId::Kind::Guid;
        n.guid = *g;
        // The Guid is formatted as a node id, and the two characters of the "g=" prefix are cut
        // off.
        return FormatNodeId(n).substr(2);
    }
    return {};
}
} // namespace

VARTYPE VartypeOf(BuiltinType t) {
    auto i = static_cast<size_t>(t);
    // The bounds check covers type numbers beyond the table, which then count as having no
    // VARTYPE.
    return i < kVartypes.size() ? kVartypes[i] : static_cast<VARTYPE>(VT_EMPTY);
}

BuiltinType ResolveDataType(const NodeId& dataType, const Variant& value) {
    if (dataType.ns == 0 && dataType.kind == NodeId::Kind::Numeric) {
        uint32_t id = dataType.numeric;
        // 22 (Structure) and 24 (BaseDataType) are abstract and say nothing about the concrete
        // type, so they fall through to the type of the value.
        if (id >= 1 && id <= kMaxBuiltinType && id != 22 && id != 24)
            return static_cast<BuiltinType>(id);
        for (const auto& s : kSubtypes)
            if (s.dataType == id)
                return s.builtin;
    }
    // An array gives Null here, since ToVariant has no VARIANT form for arrays.
    return value.isArray ? BuiltinType::Null : value.type;
}

uint32_t QualityOf(StatusCode status) {
    uint32_t base = StatusBase(status);
    if (base == kGood)
        return 192; // the common case, the table's last rule
    for (const auto& q : kQualities)
        if (q.code == base)
            return q.quality;
    // Codes without a row keep only their severity: 192, 64 or 0.
    if (IsGood(status))
        return 192;
    return IsUncertain(status) ? 64 : 0;
}

namespace {
struct FromScalar {
    const Scalar& s;
    // std::get throws if the scalar does not hold exactly T, so a Variant's type and its stored
    // alternative must agree.
    template <class T> T get() const { return std::get<T>(s); }
};
struct FromNotification {
    const ItemNotification& n;
    template <class T> T get() const { return n.as<T>(); }
};

// A fixed-size scalar of type t, read through in.get<T>(), into out (which
// is empty); false for the other types.
template <class Source> bool FixedToVariant(BuiltinType t, const Source& in, VARIANT& out) {
    switch (t) {
    case BuiltinType::Boolean:
        out.boolVal = in.template get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case BuiltinType::SByte:
        out.cVal = in.template get<int8_t>();
        break;
    case BuiltinType::Byte:
        out.bVal = in.template get<uint8_t>();
        break;
    case BuiltinType::Int16:
        out.iVal = in.template get<int16_t>();
        break;
    case BuiltinType::UInt16:
        out.uiVal = in.template get<uint16_t>();
        break;
    case BuiltinType::Int32:
        out.lVal = in.template get<int32_t>();
        break;
    case BuiltinType::UInt32:
    case BuiltinType::StatusCode:
        out.ulVal = in.template get<uint32_t>();
        break;
    case BuiltinType::Int64:
        out.llVal = in.template get<int64_t>();
        break;
    case BuiltinType::UInt64:
        out.ullVal = in.template get<uint64_t>();
        break;
    case BuiltinType::Float:
        out.fltVal = in.template get<float>();
        break;
    case BuiltinType::Double:
        out.dblVal = in.template get<double>();
        break;
    case BuiltinType::DateTime:
        out.date = ToOleDate(in.template get<int64_t>());
        break;
    default:
        return false;
    }
    // The tag is set only once the member is filled; a type that ends in the default case leaves
    // out as VT_EMPTY.
    out.vt = VartypeOf(t);
    return true;
}
} // namespace

void ToVariant(const Variant& in, VARIANT& out) {
    VariantClear(&out);
    if (in.isArray || in.isNull())
        return;
    if (FixedToVariant(in.type, FromScalar{in.scalar}, out))
        return;
    // Filters out the types that are neither fixed-size nor text, which stay VT_EMPTY.
    if (VartypeOf(in.type) != VT_BSTR)
        return;
    std::string text = TextOf(in.scalar);
    out.bstrVal = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
    // If the allocation fails, out stays VT_EMPTY instead of being a VT_BSTR without a string.
    if (out.bstrVal)
        out.vt = VT_BSTR;
}

void ToVariant(const ItemNotification& in, const std::vector<Variant>& boxed, VARIANT& out) {
    // A boxed value is found by its index in boxed; an index past the end gives VT_EMPTY.
    if (in.boxed != ItemNotification::kNotBoxed) {
        if (in.boxed < boxed.size())
            ToVariant(boxed[in.boxed], out);
        else
            VariantClear(&out);
        return;
    }
    VariantClear(&out);
    // The result can be ignored: on false, out is still empty from the clear above.
    FixedToVariant(in.type, FromNotification{in}, out);
}

bool FromVariant(const VARIANT& value, BuiltinType target, Variant& out) {
    VARTYPE vt = VartypeOf(target);
    // Guid, NodeId, ExpandedNodeId and QualifiedName also map to VT_BSTR, but only for display.
    // Their text is not parsed back, so they are refused as targets.
    bool textTarget = target == BuiltinType::String || target == BuiltinType::XmlElement ||
                      target == BuiltinType::LocalizedText;
    if (vt == VT_EMPTY || (vt == VT_BSTR && !textTarget))
        return false;
    VARIANT v;
    VariantInit(&v);
    // Converts into the temporary v, leaving the caller's value alone. A value out of range, such
    // as 300 for a Byte, fails here, before out is touched.
    if (VariantChangeType(&v, &value, 0, vt) != S_OK)
        return false;
    out = Variant();
    out.type = target;
    switch (target) {
    case BuiltinType::Boolean:
        out.scalar = v.boolVal != VARIANT_FALSE;
        break;
    case BuiltinType::SByte:
        out.scalar = v.cVal;
        break;
    case BuiltinType::Byte:
        out.scalar = v.bVal;
        break;
    case BuiltinType::Int16:
        out.scalar = v.iVal;
        break;
    case BuiltinType::UInt16:
        out.scalar = v.uiVal;
        break;
    case BuiltinType::Int32:
        out.scalar = v.lVal;
        break;
    case BuiltinType::UInt32:
    case BuiltinType::StatusCode:
        out.scalar = v.ulVal;
        break;
    case BuiltinType::Int64:
        out.scalar = v.llVal;
        break;
    case BuiltinType::UInt64:
        out.scalar = v.ullVal;
        break;
    case BuiltinType::Float:
        out.scalar = v.fltVal;
        break;
    case BuiltinType::Double:
        out.scalar = v.dblVal;
        break;
    case BuiltinType::DateTime:
        out.scalar = FromOleDate(v.date);
        break;
    case BuiltinType::LocalizedText:
        out.scalar = LocalizedText{"", v.bstrVal ? std::string(v.bstrVal, SysStringLen(v.bstrVal)) : ""};
        break;
    default:
        // The length comes from SysStringLen, so embedded NUL characters are kept; a null BSTR
        // counts as an empty string.
        out.scalar = v.bstrVal ? std::string(v.bstrVal, SysStringLen(v.bstrVal)) : std::string();
        break;
    }
    // Frees the converted string, so it has to come after the copies above.
    VariantClear(&v);
    return true;
}

// FILETIME is unsigned, so negative times become 0.
FILETIME ToFileTime(DateTime t) { return TicksToFileTime(t > 0 ? static_cast<uint64_t>(t) : 0); }

// Subtracting as integers first keeps the difference exact until the conversion to double.
// 1970-01-01 is 116444736000000000 ticks and gives 25569.0.
double ToOleDate(DateTime t) { return static_cast<double>(t - kOleEpochTicks) / kTicksPerDay; }

DateTime FromOleDate(double date) {
    // Rounds to the nearest tick instead of truncating. A round trip can still be off by a few
    // ticks: around day 45000, neighbouring doubles are about 6 ticks apart.
    return kOleEpochTicks + static_cast<int64_t>(std::llround(date * kTicksPerDay));
}

} // namespace wt::ua
