// OPC UA built-in types as the client holds them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace wt::ua {

using StatusCode = uint32_t;
using DateTime = int64_t; // 100 ns ticks since 1601-01-01 UTC

inline bool IsGood(StatusCode s) { return (s >> 30) == 0; }
inline bool IsUncertain(StatusCode s) { return (s >> 30) == 1; }
inline bool IsBad(StatusCode s) { return (s >> 30) >= 2; }

enum class BuiltinType : uint8_t {
    Null = 0,
    Boolean = 1,
    SByte = 2,
    Byte = 3,
    Int16 = 4,
    UInt16 = 5,
    Int32 = 6,
    UInt32 = 7,
    Int64 = 8,
    UInt64 = 9,
    Float = 10,
    Double = 11,
    String = 12,
    DateTime = 13,
    Guid = 14,
    ByteString = 15,
    XmlElement = 16,
    NodeId = 17,
    ExpandedNodeId = 18,
    StatusCode = 19,
    QualifiedName = 20,
    LocalizedText = 21,
    ExtensionObject = 22,
    DataValue = 23,
    Variant = 24,
    DiagnosticInfo = 25,
};
constexpr uint8_t kMaxBuiltinType = 25;

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};
    bool operator==(const Guid&) const = default;
};

struct NodeId {
    enum class Kind : uint8_t { Numeric, String, Guid, Opaque };
    uint16_t ns = 0;
    Kind kind = Kind::Numeric;
    uint32_t numeric = 0;
    std::string text; // String identifier, or Opaque bytes
    Guid guid;

    static NodeId Numeric(uint16_t ns, uint32_t id) {
        NodeId n;
        n.ns = ns;
        n.numeric = id;
        return n;
    }
    static NodeId String(uint16_t ns, std::string s) {
        NodeId n;
        n.ns = ns;
        n.kind = Kind::String;
        n.text = std::move(s);
        return n;
    }
    bool isNull() const { return ns == 0 && kind == Kind::Numeric && numeric == 0; }
    bool operator==(const NodeId&) const = default;
};

struct ExpandedNodeId {
    NodeId id;
    std::string namespaceUri; // empty: id.ns is the index
    uint32_t serverIndex = 0;
    bool operator==(const ExpandedNodeId&) const = default;
};

struct QualifiedName {
    uint16_t ns = 0;
    std::string name;
    bool operator==(const QualifiedName&) const = default;
};

struct LocalizedText {
    std::string locale;
    std::string text;
    bool operator==(const LocalizedText&) const = default;
};

// Body kept encoded; services decode the bodies they know by typeId.
struct ExtensionObject {
    enum class Encoding : uint8_t { None = 0, Binary = 1, Xml = 2 };
    NodeId typeId;
    Encoding encoding = Encoding::None;
    std::string body;
    bool operator==(const ExtensionObject&) const = default;
};

struct DiagnosticInfo {
    int32_t symbolicId = -1, namespaceUri = -1, localizedText = -1, locale = -1;
    std::string additionalInfo;
    StatusCode innerStatusCode = 0;
    std::shared_ptr<DiagnosticInfo> inner;
};

struct DataValue;
struct Variant;

using Scalar = std::variant<std::monostate, bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t,
                            uint64_t, float, double, std::string, Guid, NodeId, ExpandedNodeId, QualifiedName,
                            LocalizedText, ExtensionObject, std::shared_ptr<DataValue>, std::shared_ptr<Variant>,
                            std::shared_ptr<DiagnosticInfo>>;

// The C++ alternative of Scalar used for each built-in type (DateTime is
// int64_t, StatusCode uint32_t; String, ByteString and XmlElement are
// std::string).
struct Variant {
    BuiltinType type = BuiltinType::Null;
    bool isArray = false;
    Scalar scalar;                  // when !isArray
    std::vector<Scalar> elements;   // when isArray
    std::vector<int32_t> dimensions;

    bool isNull() const { return type == BuiltinType::Null; }
    template <class T> static Variant Of(BuiltinType t, T value) {
        Variant v;
        v.type = t;
        v.scalar = std::move(value);
        return v;
    }
};

struct DataValue {
    // the small fields first: notifications are read field by field
    bool hasValue = false, hasStatus = false, hasSourceTime = false, hasServerTime = false;
    StatusCode status = 0;
    DateTime sourceTime = 0;
    DateTime serverTime = 0;
    uint16_t sourcePicoseconds = 0, serverPicoseconds = 0;
    Variant value;
};

// Variant scalar as a double, for numeric types; false otherwise.
bool NumericValue(const Variant& v, double& out);

} // namespace wt::ua
