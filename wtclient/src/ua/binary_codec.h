// OPC UA binary encoding over byte spans.  Every read is bounds-checked and
// throws DecodeError; array lengths are checked against the bytes left so a
// length field can never cause a large allocation.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "ua/types.h"

namespace wt::ua {

// Signals malformed input from the decoders; chunk opening throws it too, so a caller can handle
// both with one catch.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cursor over bytes it does not own; they must outlive the reader and any span from rest(). Each
// read moves the position only after its bounds check, so the position never passes the end.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}
    // Keeps a view of the string's bytes, so a temporary string must not be passed to a reader
    // that outlives the expression.
    Reader(const std::string& s) : data_(reinterpret_cast<const uint8_t*>(s.data()), s.size()) {}

    size_t remaining() const { return data_.size() - pos_; }
    size_t position() const { return pos_; }
    std::span<const uint8_t> rest() const { return data_.subspan(pos_); }

    template <class T> T number() {
        static_assert(std::is_arithmetic_v<T>);
        // The copy through memcpy allows values at any alignment. On truncated input this throws
        // before the position moves.
        need(sizeof(T));
        T v;
        std::memcpy(&v, data_.data() + pos_, sizeof(T)); // little-endian host
        pos_ += sizeof(T);
        return v;
    }
    uint8_t u8() { return number<uint8_t>(); }
    uint16_t u16() { return number<uint16_t>(); }
    uint32_t u32() { return number<uint32_t>(); }
    int32_t i32() { return number<int32_t>(); }
    int64_t i64() { return number<int64_t>(); }
    double f64() { return number<double>(); }
    // Reads a byte rather than a bool, since any nonzero byte counts as true and copying such a
    // byte into a bool would be undefined.
    bool boolean() { return u8() != 0; }

    std::string string(); // String and ByteString; null reads as empty
    void skip(size_t n) {
        need(n);
        pos_ += n;
    }
    // Array length: -1 (null) gives 0.  Each element takes at least
    // minElementSize bytes, so longer lengths are refused.
    size_t arrayLength(size_t minElementSize = 1);

    // Nesting guard for recursive types.
    struct Nest {
        // Hold one as a local for the whole decoding of a recursive value; the level is given back
        // on return and on exceptions alike.
        explicit Nest(Reader& r);
        ~Nest() { r_.depth_--; }
        Reader& r_;
    };

private:
    void need(size_t n) const {
        // Compares with the bytes left instead of adding n to the position, which could wrap for a
        // huge n.
        if (n > remaining())
            throw DecodeError("message truncated");
    }
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    int depth_ = 0;
};

// Appends to a vector owned by the caller, which must outlive the writer. Existing content stays,
// so one can be opened on a partly built message.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    template <class T> void number(T v) {
        static_assert(std::is_arithmetic_v<T>);
        uint8_t b[sizeof(T)];
        // Copies the host's byte order, so as with Reader the wire format is right only on a
        // little-endian host.
        std::memcpy(b, &v, sizeof(T));
        out_.insert(out_.end(), b, b + sizeof(T));
    }
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) { number(v); }
    void u32(uint32_t v) { number(v); }
    void i32(int32_t v) { number(v); }
    void i64(int64_t v) { number(v); }
    void f64(double v) { number(v); }
    void boolean(bool v) { out_.push_back(v ? 1 : 0); }
    void string(std::string_view s);
    void nullString() { i32(-1); }
    void bytes(const void* p, size_t n) {
        auto b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    void arrayLength(size_t n) { i32(static_cast<int32_t>(n)); }
    // Writes the count first, then calls each with the writer and one item at a time; each must
    // write exactly one element for the count to hold.
    template <class C, class F> void array(const C& items, F&& each) {
        arrayLength(items.size());
        for (const auto& i : items)
            each(*this, i);
    }
    // Counts the whole vector, including what was there before this writer was made.
    size_t size() const { return out_.size(); }
    std::vector<uint8_t>& buffer() { return out_; }

private:
    std::vector<uint8_t>& out_;
};

// Built-in types.
void Encode(Writer& w, const Guid& v);
void Encode(Writer& w, const NodeId& v);
void Encode(Writer& w, const ExpandedNodeId& v);
void Encode(Writer& w, const QualifiedName& v);
void Encode(Writer& w, const LocalizedText& v);
void Encode(Writer& w, const ExtensionObject& v);
void Encode(Writer& w, const DiagnosticInfo& v);
void Encode(Writer& w, const Variant& v);
void Encode(Writer& w, const DataValue& v);

Guid DecodeGuid(Reader& r);
NodeId DecodeNodeId(Reader& r);
ExpandedNodeId DecodeExpandedNodeId(Reader& r);
QualifiedName DecodeQualifiedName(Reader& r);
LocalizedText DecodeLocalizedText(Reader& r);
ExtensionObject DecodeExtensionObject(Reader& r);
DiagnosticInfo DecodeDiagnosticInfo(Reader& r);
Variant DecodeVariant(Reader& r);
DataValue DecodeDataValue(Reader& r);
// In place, into a default-constructed value (no moves of the result).
void DecodeInto(Reader& r, Variant& v);
void DecodeInto(Reader& r, DataValue& d);

// Array of any decodable element.
template <class F> auto DecodeArray(Reader& r, F&& decodeOne, size_t minElementSize = 1) {
    // The length has been checked against the bytes left by the time reserve uses it.
    // minElementSize must not exceed the true smallest encoding, or valid arrays near the end of a
    // message would be refused.
    size_t n = r.arrayLength(minElementSize);
    std::vector<decltype(decodeOne(r))> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.push_back(decodeOne(r));
    return out;
}
std::vector<std::string> DecodeStringArray(Reader& r);
std::vector<uint32_t> DecodeU32Array(Reader& r);
void SkipDiagnosticInfos(Reader& r);

// Extension object wrapping an encoded body.
template <class F> ExtensionObject MakeExtensionObject(uint32_t binaryEncodingId, F&& encodeBody) {
    ExtensionObject eo;
    eo.typeId = NodeId::Numeric(0, binaryEncodingId);
    eo.encoding = ExtensionObject::Encoding::Binary;
    // The body is encoded into its own buffer first because its length has to precede it on the
    // wire; Encode writes that length from the finished string.
    std::vector<uint8_t> body;
    Writer w(body);
    encodeBody(w);
    eo.body.assign(body.begin(), body.end());
    return eo;
}

} // namespace wt::ua
