#include "ua/notification.h"

#include <array>

#include "ua/binary_codec.h"

namespace wt::ua {

namespace {
// Encoded size of the fixed-size scalars held in place; 0 for the others.
constexpr std::array<uint8_t, kMaxBuiltinType + 1> kPlainSize = {
    0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 0, 8, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0,
};

// A scalar Variant of a fixed-size type from r into n; false, r untouched,
// for any other Variant.
bool DecodePlain(Reader& r, ItemNotification& n) {
    Reader probe = r;
    uint8_t mask = probe.u8();
    uint8_t t = mask & 0x3F;
    if (t != 0) { // null: any flags ignored, as in a Variant
        if ((mask & 0xC0) || t > kMaxBuiltinType || kPlainSize[t] == 0)
            return false;
        const uint8_t* bytes = probe.rest().data();
        probe.skip(kPlainSize[t]);
        n.bits = 0;
        std::memcpy(&n.bits, bytes, kPlainSize[t]); // little-endian host
        if (t == static_cast<uint8_t>(BuiltinType::Boolean))
            n.bits = n.bits != 0;
    }
    n.type = static_cast<BuiltinType>(t);
    r = probe;
    return true;
}

// f(value) with the scalar held in place as its C++ type; false when there
// is none.
template <class F> bool VisitPlain(const ItemNotification& n, F&& f) {
    switch (n.type) {
    case BuiltinType::Boolean:
        f(n.as<bool>());
        return true;
    case BuiltinType::SByte:
        f(n.as<int8_t>());
        return true;
    case BuiltinType::Byte:
        f(n.as<uint8_t>());
        return true;
    case BuiltinType::Int16:
        f(n.as<int16_t>());
        return true;
    case BuiltinType::UInt16:
        f(n.as<uint16_t>());
        return true;
    case BuiltinType::Int32:
        f(n.as<int32_t>());
        return true;
    case BuiltinType::UInt32:
    case BuiltinType::StatusCode:
        f(n.as<uint32_t>());
        return true;
    case BuiltinType::Int64:
    case BuiltinType::DateTime:
        f(n.as<int64_t>());
        return true;
    case BuiltinType::UInt64:
        f(n.as<uint64_t>());
        return true;
    case BuiltinType::Float:
        f(n.as<float>());
        return true;
    case BuiltinType::Double:
        f(n.as<double>());
        return true;
    default:
        return false;
    }
}
} // namespace

void DecodeNotification(Reader& r, ItemNotification& n, std::vector<Variant>& boxed) {
    uint8_t mask = r.u8();
    n.type = BuiltinType::Null;
    n.boxed = ItemNotification::kNotBoxed;
    if ((mask & 0x01) && !DecodePlain(r, n)) {
        n.boxed = static_cast<uint32_t>(boxed.size());
        DecodeInto(r, boxed.emplace_back());
    }
    n.status = (mask & 0x02) ? r.u32() : 0;
    DateTime source = (mask & 0x04) ? r.i64() : 0;
    if (mask & 0x10)
        r.skip(2); // source picoseconds
    DateTime server = (mask & 0x08) ? r.i64() : 0;
    if (mask & 0x20)
        r.skip(2); // server picoseconds
    n.hasTime = (mask & 0x0C) != 0;
    n.time = (mask & 0x04) ? source : server;
}

Variant ValueOf(const ItemNotification& n, const std::vector<Variant>& boxed) {
    if (n.boxed != ItemNotification::kNotBoxed)
        return n.boxed < boxed.size() ? boxed[n.boxed] : Variant{};
    Variant v;
    VisitPlain(n, [&](auto x) { v = Variant::Of(n.type, x); });
    return v;
}

bool NumericValue(const ItemNotification& n, const std::vector<Variant>& boxed, double& out) {
    if (n.boxed != ItemNotification::kNotBoxed)
        return n.boxed < boxed.size() && NumericValue(boxed[n.boxed], out);
    if (n.type == BuiltinType::DateTime || n.type == BuiltinType::StatusCode)
        return false;
    return VisitPlain(n, [&](auto x) { out = static_cast<double>(x); });
}

} // namespace wt::ua
