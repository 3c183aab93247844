// BACnet tag codec: application and context tags, primitive contents,
// opening and closing tags.  Every read is bounds checked; a failed read
// leaves the reader in the failed state and every later read fails too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stavik.h"

namespace stavik::codec {

enum class AppTag : uint8_t {
    Null = 0, Boolean = 1, Unsigned = 2, Signed = 3, Real = 4, Double = 5, OctetString = 6,
    CharacterString = 7, BitString = 8, Enumerated = 9, Date = 10, Time = 11, ObjectId = 12
};

struct Tag {
    uint8_t number = 0;
    bool context = false;
    bool opening = false;
    bool closing = false;
    uint32_t length = 0; // content length; for an application boolean: the value
    bool isPrimitive() const { return !opening && !closing; }
};

// A context tag's primitive content: bounds checked conversions.
bool DecodeUnsigned(std::span<const uint8_t> content, uint32_t& out);
bool DecodeSigned(std::span<const uint8_t> content, int32_t& out);
bool DecodeReal(std::span<const uint8_t> content, float& out);
bool DecodeDouble(std::span<const uint8_t> content, double& out);
bool DecodeObjectId(std::span<const uint8_t> content, uint32_t& type, uint32_t& instance);

inline uint32_t PackObjectId(uint32_t type, uint32_t instance) { return (type << 22) | (instance & 0x3FFFFF); }
inline uint32_t ObjectIdType(uint32_t packed) { return packed >> 22; }
inline uint32_t ObjectIdInstance(uint32_t packed) { return packed & 0x3FFFFF; }

class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ >= data_.size(); }
    // After a failed read: whether it failed for want of more data.
    bool failedAtEnd() const { return !ok_ && pos_ >= data_.size(); }
    size_t position() const { return pos_; }
    size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    std::span<const uint8_t> rest() const { return ok_ ? data_.subspan(pos_) : std::span<const uint8_t>{}; }
    bool fail() { ok_ = false; return false; }

    bool peekTag(Tag& tag) const;
    bool readTag(Tag& tag);
    bool readContent(uint32_t length, std::span<const uint8_t>& out);

    // Next is a tag of this shape (without consuming).
    bool nextIsContext(uint8_t number) const;
    bool nextIsOpening(uint8_t number) const;
    bool nextIsClosing(uint8_t number) const;
    bool nextIsApplication(AppTag tag) const;

    bool expectOpening(uint8_t number);
    bool expectClosing(uint8_t number);

    bool readContextUnsigned(uint8_t number, uint32_t& out);
    bool readContextSigned(uint8_t number, int32_t& out);
    bool readContextEnumerated(uint8_t number, uint32_t& out) { return readContextUnsigned(number, out); }
    bool readContextBoolean(uint8_t number, bool& out);
    bool readContextObjectId(uint8_t number, uint32_t& type, uint32_t& instance);
    bool readContextCharacterString(uint8_t number, std::string& out);
    bool readContextReal(uint8_t number, float& out);

    bool readAppUnsigned(uint32_t& out);
    bool readAppSigned(int32_t& out);
    bool readAppEnumerated(uint32_t& out);
    bool readAppBoolean(bool& out);
    bool readAppObjectId(uint32_t& type, uint32_t& instance);
    bool readAppOctetString(std::span<const uint8_t>& out);
    bool readAppCharacterString(std::string& out);
    bool readAppDate(BACnetDate& out);
    bool readAppTime(BACnetTime& out);

    // Skips one complete element: a primitive tag with its content, or an
    // opening tag through its matching closing tag.
    bool skipElement();
    // The bytes between the opening tag `number` (already consumed) and its
    // matching closing tag, which is consumed too.
    bool readEnclosed(uint8_t number, std::span<const uint8_t>& inner);

private:
    bool readContextPrimitive(uint8_t number, std::span<const uint8_t>& content);
    bool readAppPrimitive(AppTag tag, std::span<const uint8_t>& content);
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    std::vector<uint8_t>& bytes() { return out_; }

    void tag(uint8_t number, bool context, uint32_t length);
    void opening(uint8_t number);
    void closing(uint8_t number);
    void raw(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    void byte(uint8_t b) { out_.push_back(b); }

    void appNull();
    void appBoolean(bool v);
    void appUnsigned(uint32_t v);
    void appSigned(int32_t v);
    void appReal(float v);
    void appDouble(double v);
    void appEnumerated(uint32_t v);
    void appObjectId(uint32_t type, uint32_t instance);
    void appOctetString(std::span<const uint8_t> v);
    void appCharacterString(std::string_view text, uint8_t charset = 0);
    void appBitString(const BACnetBits& bits);
    void appDate(const BACnetDate& d);
    void appTime(const BACnetTime& t);

    void ctxUnsigned(uint8_t number, uint32_t v);
    void ctxSigned(uint8_t number, int32_t v);
    void ctxEnumerated(uint8_t number, uint32_t v) { ctxUnsigned(number, v); }
    void ctxBoolean(uint8_t number, bool v);
    void ctxObjectId(uint8_t number, uint32_t type, uint32_t instance);
    void ctxReal(uint8_t number, float v);
    void ctxCharacterString(uint8_t number, std::string_view text, uint8_t charset = 0);

private:
    void unsignedContent(uint8_t number, bool context, uint32_t v);
    void signedContent(uint8_t number, bool context, int32_t v);
    std::vector<uint8_t>& out_;
};

} // namespace stavik::codec
