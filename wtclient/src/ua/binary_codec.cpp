/*
 * Turns OPC UA built-in values into bytes and back; each Encode overload has a decoder that reads
 * the fields in the same order. Optional fields are announced by bits in a leading flag or
 * encoding byte, so a change of bit or order has to be made on both sides. Variants go through a
 * table indexed by type id, whose entries call the encoders and decoders of the single types and
 * so recurse for nested values. Decoders share one Reader that carries the position and the
 * nesting depth, and a DecodeError leaves it part way through the message.
 */
#include "ua/binary_codec.h"

#include <array>

namespace wt::ua {

namespace {
// Bounds the recursion, and so the stack, that a received message can cause: 16 nested levels
// decode, the 17th throws.
constexpr int kMaxDepth = 16;
constexpr size_t kMaxArrayDimensions = 8;
} // namespace

Reader::Nest::Nest(Reader& r) : r_(r) {
    // One counter per Reader serves DiagnosticInfo, Variant and DataValue, so a mix such as
    // Variant in DataValue in Variant counts as three levels. The destructor does not run when a
    // constructor throws, hence the decrement by hand before the throw.
    if (++r_.depth_ > kMaxDepth) {
        r_.depth_--;
        throw DecodeError("nesting too deep");
    }
}

std::string Reader::string() {
    // A negative length means null and comes back as an empty string, so callers cannot tell the
    // two apart. The length is checked before the string is built, so a false length throws
    // instead of allocating.
    int32_t n = i32();
    if (n < 0)
        return {};
    need(static_cast<size_t>(n));
    std::string s(reinterpret_cast<const char*>(data_.data() + pos_), static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return s;
}

size_t Reader::arrayLength(size_t minElementSize) {
    int32_t n = i32();
    if (n < 0)
        return 0;
    // Dividing the bytes left avoids the overflow that multiplying the length could cause. With 10
    // bytes left and elements of at least 4 bytes, a length of 2 passes and 3 throws. A minimum of
    // 0 counts as 1.
    if (static_cast<size_t>(n) > remaining() / (minElementSize ? minElementSize : 1))
        throw DecodeError("array length exceeds message");
    return static_cast<size_t>(n);
}

void Writer::string(std::string_view s) {
    // An empty string is written as length 0, which differs on the wire from the -1 of nullString.
    i32(static_cast<int32_t>(s.size()));
    bytes(s.data(), s.size());
}

// ---- Guid, NodeId ----

void Encode(Writer& w, const Guid& g) {
    // The first three fields are numbers and go out little-endian, while data4 is a plain byte
    // sequence; together they take 16 bytes, the minimum size given in the codec table.
    w.u32(g.data1);
    w.u16(g.data2);
    w.u16(g.data3);
    w.bytes(g.data4.data(), 8);
}

Guid DecodeGuid(Reader& r) {
    Guid g;
    g.data1 = r.u32();
    g.data2 = r.u16();
    g.data3 = r.u16();
    for (auto& b : g.data4)
        b = r.u8();
    return g;
}

namespace {
// The low six bits select the layout of the identifier; the two high bits are used by
// ExpandedNodeId for its optional trailing fields.
enum : uint8_t {
    kTwoByte = 0,
    kFourByte = 1,
    kNumeric = 2,
    kString = 3,
    kGuid = 4,
    kOpaque = 5,
    kHasServerIndex = 0x40,
    kHasNamespaceUri = 0x80,
};

void EncodeNodeId(Writer& w, const NodeId& n, uint8_t flags) {
    switch (n.kind) {
    case NodeId::Kind::Numeric:
        // Picks the shortest form that holds both numbers. Namespace 0 with id 85 takes 2 bytes,
        // namespace 2 with id 1000 takes 4, and id 70000 needs the full 7 bytes in any namespace.
        if (n.ns == 0 && n.numeric <= 0xFF) {
            w.u8(kTwoByte | flags);
            w.u8(static_cast<uint8_t>(n.numeric));
        } else if (n.ns <= 0xFF && n.numeric <= 0xFFFF) {
            w.u8(kFourByte | flags);
            w.u8(static_cast<uint8_t>(n.ns));
            w.u16(static_cast<uint16_t>(n.numeric));
        } else {
            w.u8(kNumeric | flags);
            w.u16(n.ns);
            w.u32(n.numeric);
        }
        return;
    case NodeId::Kind::String:
        w.u8(kString | flags);
        w.u16(n.ns);
        w.string(n.text);
        return;
    case NodeId::Kind::Guid:
        w.u8(kGuid | flags);
        w.u16(n.ns);
        Encode(w, n.guid);
        return;
    case NodeId::Kind::Opaque:
        w.u8(kOpaque | flags);
        w.u16(n.ns);
        w.string(n.text);
        return;
    }
}

// The caller has already read the encoding byte, because it must judge the two flag bits itself;
// they are masked off here. The numeric forms do not set kind and rely on a new NodeId being
// numeric.
NodeId DecodeNodeIdBody(Reader& r, uint8_t encoding) {
    NodeId n;
    switch (encoding & 0x3F) {
    case kTwoByte:
        n.numeric = r.u8();
        break;
    case kFourByte:
        n.ns = r.u8();
        n.numeric = r.u16();
        break;
    case kNumeric:
        n.ns = r.u16();
        n.numeric = r.u32();
        break;
    case kString:
        n.ns = r.u16();
        n.kind = NodeId::Kind::String;
        n.text = r.string();
        break;
    case kGuid:
        n.ns = r.u16();
        n.kind = NodeId::Kind::Guid;
        n.guid = DecodeGuid(r);
        break;
    case kOpaque:
        n.ns = r.u16();
        n.kind = NodeId::Kind::Opaque;
        n.text = r.string();
        break;
    default:
        throw DecodeError("unknown NodeId encoding");
    }
    return n;
}
} // namespace

void Encode(Writer& w, const NodeId& n) { EncodeNodeId(w, n, 0); }

NodeId DecodeNodeId(Reader& r) {
    uint8_t e = r.u8();
    // A plain NodeId has no place for a namespace URI or server index. Ignoring the flags would
    // leave those fields unread and shift everything decoded after them.
    if (e & (kHasNamespaceUri | kHasServerIndex))
        throw DecodeError("NodeId with expanded flags");
    return DecodeNodeIdBody(r, e);
}

void Encode(Writer& w, const ExpandedNodeId& x) {
    // An empty URI and a server index of 0 count as absent. The flags travel in the encoding byte,
    // ahead of the identifier, while the fields themselves follow it, URI first.
    uint8_t flags = (x.namespaceUri.empty() ? 0 : kHasNamespaceUri) | (x.serverIndex ? kHasServerIndex : 0);
    EncodeNodeId(w, x.id, flags);
    if (!x.namespaceUri.empty())
        w.string(x.namespaceUri);
    if (x.serverIndex)
        w.u32(x.serverIndex);
}

ExpandedNodeId DecodeExpandedNodeId(Reader& r) {
    uint8_t e = r.u8();
    ExpandedNodeId x;
    x.id = DecodeNodeIdBody(r, e);
    if (e & kHasNamespaceUri)
        x.namespaceUri = r.string();
    if (e & kHasServerIndex)
        x.serverIndex = r.u32();
    return x;
}

// ---- names, texts, extension objects, diagnostics ----

void Encode(Writer& w, const QualifiedName& q) {
    w.u16(q.ns);
    // An empty name goes out as a null string; both take 4 bytes and decode to an empty name.
    if (q.name.empty())
        w.nullString();
    else
        w.string(q.name);
}

QualifiedName DecodeQualifiedName(Reader& r) {
    QualifiedName q;
    q.ns = r.u16();
    q.name = r.string();
    return q;
}

void Encode(Writer& w, const LocalizedText& t) {
    // Bit 1 marks the locale and bit 2 the text. With both empty the whole value is the single
    // byte 0, hence the minimum size of 1 in the codec table.
    uint8_t mask = (t.locale.empty() ? 0 : 1) | (t.text.empty() ? 0 : 2);
    w.u8(mask);
    if (mask & 1)
        w.string(t.locale);
    if (mask & 2)
        w.string(t.text);
}

LocalizedText DecodeLocalizedText(Reader& r) {
    LocalizedText t;
    uint8_t mask = r.u8();
    if (mask & 1)
        t.locale = r.string();
    if (mask & 2)
        t.text = r.string();
    return t;
}

void Encode(Writer& w, const ExtensionObject& e) {
    Encode(w, e.typeId);
    w.u8(static_cast<uint8_t>(e.encoding));
    // The body is opaque here and written with a length prefix, so a receiver can step over a type
    // it does not know. Without a body not even the length is written.
    if (e.encoding != ExtensionObject::Encoding::None)
        w.string(e.body);
}

ExtensionObject DecodeExtensionObject(Reader& r) {
    ExtensionObject e;
    e.typeId = DecodeNodeId(r);
    uint8_t enc = r.u8();
    // Checked before the cast so that encoding never holds a value outside 0 to 2.
    if (enc > 2)
        throw DecodeError("unknown ExtensionObject encoding");
    e.encoding = static_cast<ExtensionObject::Encoding>(enc);
    if (enc != 0)
        e.body = r.string();
    return e;
}

void Encode(Writer& w, const DiagnosticInfo& d) {
    // The index fields use a negative value for absent, since 0 is a valid index. An inner status
    // of 0 is treated as absent.
    uint8_t mask = (d.symbolicId >= 0 ? 0x01 : 0) | (d.namespaceUri >= 0 ? 0x02 : 0) |
                   (d.localizedText >= 0 ? 0x04 : 0) | (d.locale >= 0 ? 0x08 : 0) |
                   (d.additionalInfo.empty() ? 0 : 0x10) | (d.innerStatusCode ? 0x20 : 0) | (d.inner ? 0x40 : 0);
    w.u8(mask);
    if (mask & 0x01)
        w.i32(d.symbolicId);
    if (mask & 0x02)
        w.i32(d.namespaceUri);
    // Locale (0x08) comes before localizedText (0x04): the fields do not follow the order of their
    // bits, and the decoder reads them in this same order.
    if (mask & 0x08)
        w.i32(d.locale);
    if (mask & 0x04)
        w.i32(d.localizedText);
    if (mask & 0x10)
        w.string(d.additionalInfo);
    if (mask & 0x20)
        w.u32(d.innerStatusCode);
    if (mask & 0x40)
        Encode(w, *d.inner);
}

DiagnosticInfo DecodeDiagnosticInfo(Reader& r) {
    // The inner diagnostic is decoded by recursion, so each level takes one step of the nesting
    // limit.
    Reader::Nest nest(r);
    DiagnosticInfo d;
    uint8_t mask = r.u8();
    if (mask & 0x01)
        d.symbolicId = r.i32();
    if (mask & 0x02)
        d.namespaceUri = r.i32();
    if (mask & 0x08)
        d.locale = r.i32();
    if (mask & 0x04)
        d.localizedText = r.i32();
    if (mask & 0x10)
        d.additionalInfo = r.string();
    if (mask & 0x20)
        d.innerStatusCode = r.u32();
    if (mask & 0x40)
        d.inner = std::make_shared<DiagnosticInfo>(DecodeDiagnosticInfo(r));
    return d;
}

void SkipDiagnosticInfos(Reader& r) {
    // The entries are decoded and dropped, because their size is only known by reading them; this
    // leaves the reader at the field after the array.
    size_t n = r.arrayLength();
    for (size_t i = 0; i < n; ++i)
        DecodeDiagnosticInfo(r);
}

std::vector<std::string> DecodeStringArray(Reader& r) {
    // The 4 is the length prefix, the least a string can take.
    return DecodeArray(r, [](Reader& rr) { return rr.string(); }, 4);
}

std::vector<uint32_t> DecodeU32Array(Reader& r) {
    return DecodeArray(r, [](Reader& rr) { return rr.u32(); }, 4);
}

// ---- Variant: one codec per built-in type ----

namespace {
// How one built-in type is written and read inside a Variant. The encode side uses std::get, so
// the scalar must hold the alternative that belongs to the type id, or std::bad_variant_access is
// thrown.
struct ScalarCodec {
    void (*encode)(Writer&, const Scalar&);
    void (*decode)(Reader&, Scalar&); // into a fresh scalar
    size_t minSize;                   // smallest encoding, for array length checks
};

template <class T> ScalarCodec NumberCodec() {
    return {[](Writer& w, const Scalar& s) { w.number(std::get<T>(s)); },
            [](Reader& r, Scalar& s) { s.emplace<T>(r.number<T>()); }, sizeof(T)};
}

template <class T, auto DecodeFn> ScalarCodec StructCodec(size_t minSize) {
    return {[](Writer& w, const Scalar& s) { Encode(w, std::get<T>(s)); },
            [](Reader& r, Scalar& s) { s.emplace<T>(DecodeFn(r)); }, minSize};
}

// For types the scalar holds through a shared pointer. Encoding dereferences the pointer, so it
// must be set; decoding always creates a new object.
template <class T, auto DecodeFn> ScalarCodec SharedCodec(size_t minSize) {
    return {[](Writer& w, const Scalar& s) { Encode(w, *std::get<std::shared_ptr<T>>(s)); },
            [](Reader& r, Scalar& s) { s.emplace<std::shared_ptr<T>>(std::make_shared<T>(DecodeFn(r))); },
            minSize};
}

const ScalarCodec kStringCodec{[](Writer& w, const Scalar& s) { w.string(std::get<std::string>(s)); },
                               [](Reader& r, Scalar& s) { s.emplace<std::string>(r.string()); }, 4};

const std::array<ScalarCodec, kMaxBuiltinType + 1>& Codecs() {
    // The position in the table is the type id on the wire, so entries must not be reordered. Slot
    // 0 has no functions, and DecodeInto returns before it would use them. Several ids share a C++
    // type, such as Int64 and DateTime, so only the Variant's type field tells them apart.
    static const std::array<ScalarCodec, kMaxBuiltinType + 1> table = {
        ScalarCodec{nullptr, nullptr, 0},
        ScalarCodec{[](Writer& w, const Scalar& s) { w.boolean(std::get<bool>(s)); },
                    [](Reader& r, Scalar& s) { s.emplace<bool>(r.boolean()); }, 1},
        NumberCodec<int8_t>(),
        NumberCodec<uint8_t>(),
        NumberCodec<int16_t>(),
        NumberCodec<uint16_t>(),
        NumberCodec<int32_t>(),
        NumberCodec<uint32_t>(),
        NumberCodec<int64_t>(),
        NumberCodec<uint64_t>(),
        NumberCodec<float>(),
        NumberCodec<double>(),
        kStringCodec,
        NumberCodec<int64_t>(), // DateTime
        StructCodec<Guid, DecodeGuid>(16),
        kStringCodec, // ByteString
        kStringCodec, // XmlElement
        StructCodec<NodeId, DecodeNodeId>(2),
        StructCodec<ExpandedNodeId, DecodeExpandedNodeId>(2),
        NumberCodec<uint32_t>(), // StatusCode
        StructCodec<QualifiedName, DecodeQualifiedName>(6),
        StructCodec<LocalizedText, DecodeLocalizedText>(1),
        StructCodec<ExtensionObject, DecodeExtensionObject>(3),
        SharedCodec<DataValue, DecodeDataValue>(1),
        SharedCodec<Variant, DecodeVariant>(1),
        SharedCodec<DiagnosticInfo, DecodeDiagnosticInfo>(1),
    };
    return table;
}
} // namespace

void Encode(Writer& w, const Variant& v) {
    auto t = static_cast<uint8_t>(v.type);
    // Null and ids beyond the table are written as a null Variant, which also keeps the table
    // index in range.
    if (v.type == BuiltinType::Null || t > kMaxBuiltinType) {
        w.u8(0);
        return;
    }
    const ScalarCodec& c = Codecs()[t];
    if (!v.isArray) {
        w.u8(t);
        c.encode(w, v.scalar);
        return;
    }
    // Bit 0x80 marks an array and 0x40 the presence of dimensions. A plain Int32 array (id 6)
    // starts with 0x86, one with dimensions with 0xC6. Elements follow without a type byte of
    // their own.
    w.u8(t | 0x80 | (v.dimensions.empty() ? 0 : 0x40));
    w.arrayLength(v.elements.size());
    for (const auto& e : v.elements)
        c.encode(w, e);
    if (!v.dimensions.empty()) {
        w.arrayLength(v.dimensions.size());
        for (auto d : v.dimensions)
            w.i32(d);
    }
}

void DecodeInto(Reader& r, Variant& v) {
    // Variants can hold Variants and DataValues, so this is where their recursion is limited.
    Reader::Nest nest(r);
    uint8_t mask = r.u8();
    uint8_t t = mask & 0x3F;
    if (t > kMaxBuiltinType)
        throw DecodeError("unknown Variant type");
    // The target must be fresh: isArray is only ever set to true here, and dimensions are appended
    // to what is there.
    v.type = static_cast<BuiltinType>(t);
    if (t == 0)
        return; // null, any flags ignored
    const ScalarCodec& c = Codecs()[t];
    if (!(mask & 0x80)) {
        c.decode(r, v.scalar);
        return;
    }
    v.isArray = true;
    // The smallest encoding of the type bounds the length before elements is resized; an array of
    // doubles, for example, needs 8 bytes left per element.
    size_t n = r.arrayLength(c.minSize);
    v.elements.resize(n);
    for (auto& e : v.elements)
        c.decode(r, e);
    if (mask & 0x40) {
        size_t d = r.arrayLength(4);
        if (d > kMaxArrayDimensions)
            throw DecodeError("too many array dimensions");
        for (size_t i = 0; i < d; ++i)
            v.dimensions.push_back(r.i32());
    }
}

Variant DecodeVariant(Reader& r) {
    Variant v;
    DecodeInto(r, v);
    return v;
}

void Encode(Writer& w, const DataValue& d) {
    uint8_t mask = (d.hasValue ? 0x01 : 0) | (d.hasStatus ? 0x02 : 0) | (d.hasSourceTime ? 0x04 : 0) |
                   (d.hasServerTime ? 0x08 : 0);
    w.u8(mask);
    if (d.hasValue)
        Encode(w, d.value);
    if (d.hasStatus)
        w.u32(d.status);
    if (d.hasSourceTime)
        w.i64(d.sourceTime);
    if (d.hasServerTime)
        w.i64(d.serverTime);
}

void DecodeInto(Reader& r, DataValue& d) {
    Reader::Nest nest(r);
    uint8_t mask = r.u8();
    // Each has flag records that the field was sent, so a missing status stays distinct from a
    // status of 0.
    if (mask & 0x01) {
        d.hasValue = true;
        DecodeInto(r, d.value);
    }
    if (mask & 0x02) {
        d.hasStatus = true;
        d.status = r.u32();
    }
    if (mask & 0x04) {
        d.hasSourceTime = true;
        d.sourceTime = r.i64();
    }
    // Source picoseconds (0x10) sit directly after the source time and before the server time
    // (0x08), so the checks follow the wire order and not the bit order.
    if (mask & 0x10)
        d.sourcePicoseconds = r.u16();
    if (mask & 0x08) {
        d.hasServerTime = true;
        d.serverTime = r.i64();
    }
    if (mask & 0x20)
        d.serverPicoseconds = r.u16();
}

DataValue DecodeDataValue(Reader& r) {
    DataValue d;
    DecodeInto(r, d);
    return d;
}

bool NumericValue(const Variant& v, double& out) {
    if (v.isArray)
        return false;
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            // bool is arithmetic too and gives 0 or 1. Integers of 64 bits beyond 2^53 may be
            // rounded.
            if constexpr (std::is_arithmetic_v<T>) {
                out = static_cast<double>(x);
                // DateTime and StatusCode are stored as plain integers and can only be excluded by
                // type. By then out has been written, so callers must not use it when the result
                // is false.
                return v.type != BuiltinType::DateTime && v.type != BuiltinType::StatusCode;
            } else {
                return false;
            }
        },
        v.scalar);
}

} // namespace wt::ua
