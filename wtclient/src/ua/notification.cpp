/*
 * Decodes the DataValue of a monitored item's change into a small ItemNotification and reads its
 * value back later. DecodeNotification first asks PlainDataValueSize for the encoded size: a
 * complete, fixed-size scalar is loaded straight from the bytes, and the rest goes through the
 * checked decoder, which appends the value to a vector. A notification so carries either raw bits
 * with their type or an index into that vector. ValueOf and NumericValue must therefore be given
 * the same vector that was used for decoding.
 */
#include "ua/notification.h"

#include <array>
#include <span>

#include "ua/binary_codec.h"

namespace wt::ua {

namespace {
// Encoded size of the fixed-size scalars held in place; 0 for the others.
constexpr std::array<uint8_t, kMaxBuiltinType + 1> kPlainSize = {
    0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 0, 8, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0,
};

// memcpy, because p can sit at an offset in the message that does not suit the alignment of T.
template <class T> T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v); // little-endian host
    return v;
}

// The result is zero-extended and as<T>() copies its low bytes back, so Int16 -1 is held as 0xFFFF
// and still reads as -1. The default case reads 8 bytes: size must be 1, 2, 4 or 8.
uint64_t LoadPlain(const uint8_t* p, size_t size) {
    switch (size) {
    case 1:
        return p[0];
    case 2:
        return Load<uint16_t>(p);
    case 4:
        return Load<uint32_t>(p);
    default:
        return Load<uint64_t>(p);
    }
}

// Size of the DataValue at the start of in when it is complete and holds
// no value or a fixed-size scalar; 0 otherwise.
size_t PlainDataValueSize(std::span<const uint8_t> in) {
    if (in.empty())
        return 0;
    uint8_t mask = in[0];
    size_t size = 1;
    if (mask & 0x01) {
        if (in.size() < 2)
            return 0;
        uint8_t variant = in[1], t = variant & 0x3F;
        if (t != 0) { // null: any flags ignored, as in a Variant
            // Arrays (flags 0xC0) and types without a fixed size are left to the checked decoder.
            // The range test has to precede the lookup: t can reach 63, beyond the end of the
            // table.
            if ((variant & 0xC0) || t > kMaxBuiltinType || kPlainSize[t] == 0)
                return 0;
            size += kPlainSize[t];
        }
        size += 1;
    }
    // Example: mask 0x0D with a Double is 1 (mask) + 8 + 1 (variant type) + 8 + 8 (two times) = 26
    // bytes.
    size += (mask & 0x02 ? 4 : 0) + (mask & 0x04 ? 8 : 0) + (mask & 0x10 ? 2 : 0) + (mask & 0x08 ? 8 : 0) +
            (mask & 0x20 ? 2 : 0);
    return size <= in.size() ? size : 0;
}

// Through the full, checked DataValue decoder: boxed values and broken input.
void DecodeChecked(Reader& r, ItemNotification& n, std::vector<Variant>& boxed) {
    DataValue d;
    DecodeInto(r, d);
    // The type stays Null for a boxed value too, so readers must test boxed before type.
    n.type = BuiltinType::Null;
    n.boxed = ItemNotification::kNotBoxed;
    if (d.hasValue) {
        n.boxed = static_cast<uint32_t>(boxed.size());
        boxed.push_back(std::move(d.value));
    }
    n.status = d.hasStatus ? d.status : 0;
    n.hasTime = d.hasSourceTime || d.hasServerTime;
    n.time = d.hasSourceTime ? d.sourceTime : d.serverTime;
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
    std::span<const uint8_t> in = r.rest();
    size_t size = PlainDataValueSize(in);
    if (size == 0) {
        DecodeChecked(r, n, boxed);
        return;
    }
    // the common case, its size known to fit: read without further checks
    const uint8_t* p = in.data();
    uint8_t mask = *p++;
    n.type = BuiltinType::Null;
    n.boxed = ItemNotification::kNotBoxed;
    if (mask & 0x01) {
        auto t = static_cast<uint8_t>(*p++ & 0x3F);
        n.type = static_cast<BuiltinType>(t);
        n.bits = t ? LoadPlain(p, kPlainSize[t]) : 0;
        // Another nonzero byte becomes 1, since copying it into a bool would be undefined.
        if (n.type == BuiltinType::Boolean)
            n.bits = n.bits != 0;
        p += kPlainSize[t];
    }
    n.status = 0;
    if (mask & 0x02) {
        n.status = Load<uint32_t>(p);
        p += 4;
    }
    DateTime source = 0, server = 0;
    if (mask & 0x04) {
        source = Load<int64_t>(p);
        p += 8;
    }
    if (mask & 0x10)
        p += 2; // source picoseconds
    if (mask & 0x08)
        server = Load<int64_t>(p);
    n.hasTime = (mask & 0x0C) != 0;
    n.time = (mask & 0x04) ? source : server;
    // The bytes were read through p, so the reader moves here, over the whole size; this also
    // passes the server picoseconds, which are not read.
    r.skip(size);
}

Variant ValueOf(const ItemNotification& n, const std::vector<Variant>& boxed) {
    // An index outside the vector gives a null Variant instead of an access past its end.
    if (n.boxed != ItemNotification::kNotBoxed)
        return n.boxed < boxed.size() ? boxed[n.boxed] : Variant{};
    Variant v;
    VisitPlain(n, [&](auto x) { v = Variant::Of(n.type, x); });
    return v;
}

bool NumericValue(const ItemNotification& n, const std::vector<Variant>& boxed, double& out) {
    if (n.boxed != ItemNotification::kNotBoxed)
        return n.boxed < boxed.size() && NumericValue(boxed[n.boxed], out);
    // VisitPlain would pass these two on as integers. Boolean does count as a number here, 0 or 1.
    if (n.type == BuiltinType::DateTime || n.type == BuiltinType::StatusCode)
        return false;
    return VisitPlain(n, [&](auto x) { out = static_cast<double>(x); });
}

} // namespace wt::ua
