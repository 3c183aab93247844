/*
 * Turns BACnet tagged bytes into values and back. On the reading side a typed read takes the tag
 * header first, then a span of content, then converts that content; the position and the failure
 * flag are shared by all reads, so calls must follow the order of the encoded fields. Spans handed
 * out point into the input buffer and are valid only as long as it is. The writing side appends to
 * a vector owned by the caller, header before content, and picks the shortest length for integers.
 * An application boolean breaks the pattern in both directions, because its value sits in the
 * header and no content follows.
 */
#include "codec/tag_codec.h"

#include <cstring>

namespace stavik::codec {

namespace {

// Callers pass at most four bytes; with more, the first ones would be shifted out of the 32 bits.
uint32_t BigEndian(std::span<const uint8_t> c) {
    uint32_t v = 0;
    for (uint8_t b : c)
        v = (v << 8) | b;
    return v;
}

} // namespace

// Leading zeros are accepted, so 00 05 gives 5 just as 05 does. Empty content is refused rather
// than read as 0, and out is left untouched on failure.
bool DecodeUnsigned(std::span<const uint8_t> content, uint32_t& out) {
    if (content.empty() || content.size() > 4)
        return false;
    out = BigEndian(content);
    return true;
}

bool DecodeSigned(std::span<const uint8_t> content, int32_t& out) {
    if (content.empty() || content.size() > 4)
        return false;
    // Seeding with ones extends the sign of short content: 80 becomes 0xFFFFFF80, which is -128.
    // With four bytes the seed is shifted out completely.
    uint32_t v = (content[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (uint8_t b : content)
        v = (v << 8) | b;
    out = static_cast<int32_t>(v);
    return true;
}

bool DecodeReal(std::span<const uint8_t> content, float& out) {
    if (content.size() != 4)
        return false;
    const uint32_t bits = BigEndian(content);
    // The integer already has its bytes in the host's order, so copying its bits gives the float:
    // 3F 80 00 00 yields 1.0. A pointer cast instead would break the aliasing rules.
    std::memcpy(&out, &bits, 4);
    return true;
}

bool DecodeDouble(std::span<const uint8_t> content, double& out) {
    if (content.size() != 8)
        return false;
    // Eight bytes do not fit the 32-bit result of BigEndian, hence the separate loop.
    uint64_t bits = 0;
    for (uint8_t b : content)
        bits = (bits << 8) | b;
    std::memcpy(&out, &bits, 8);
    return true;
}

bool DecodeObjectId(std::span<const uint8_t> content, uint32_t& type, uint32_t& instance) {
    if (content.size() != 4)
        return false;
    const uint32_t v = BigEndian(content);
    // The upper 10 bits are the type and the lower 22 the instance: 02 00 00 05 gives type 8,
    // instance 5.
    type = v >> 22;
    instance = v & 0x3FFFFF;
    return true;
}

// ---------------------------------------------------------------- Reader

namespace {

// Parses the tag header at pos; gives its length in header.
bool ParseTag(std::span<const uint8_t> data, size_t pos, Tag& tag, size_t& header) {
    // Works on a local cursor, so the caller decides whether to advance. header is set only on
    // success, but tag may be partly filled after a failure.
    size_t p = pos;
    const size_t n = data.size();
    if (p >= n)
        return false;
    const uint8_t first = data[p++];
    tag = Tag{};
    // The first byte holds the number in its upper four bits, the context flag in 0x08 and a
    // length, value or type in the lower three. 0x2E is therefore number 2, context, type 6: an
    // opening tag.
    tag.number = first >> 4;
    tag.context = (first & 0x08) != 0;
    // 15 in the upper bits means that the real number is in the next byte. 255 is reserved there
    // and refused.
    if (tag.number == 15) {
        if (p >= n)
            return false;
        tag.number = data[p++];
        if (tag.number == 255)
            return false;
    }
    const uint8_t lvt = first & 0x07;
    // Must come before the length cases, since 6 and 7 are markers here and not lengths; length
    // stays 0.
    if (tag.context && lvt == 6) {
        tag.opening = true;
    } else if (tag.context && lvt == 7) {
        tag.closing = true;
    } else if (!tag.context && tag.number == static_cast<uint8_t>(AppTag::Boolean)) {
        // A context boolean does not come this way: it has length 1 and a content byte like other
        // context values.
        if (lvt > 1)
            return false;
        tag.length = lvt; // the value itself; no content follows
    } else if (lvt < 5) {
        tag.length = lvt;
    } else if (lvt == 5) {
        if (p >= n)
            return false;
        const uint8_t ext = data[p++];
        // Up to 253 this byte is the length itself; 254 announces two more length bytes and 255
        // four. After a first byte of 0x75, FE 01 2C means a character string of 300 content
        // bytes.
        if (ext < 254) {
            tag.length = ext;
        } else {
            const size_t width = ext == 254 ? 2 : 4;
            // p never exceeds n, so the subtraction cannot wrap.
            if (n - p < width)
                return false;
            tag.length = BigEndian(data.subspan(p, width));
            p += width;
        }
    } else {
        return false; // lvt 6/7 on an application tag
    }
    // Covers the header alone. Whether the content really fits is checked later, in readContent.
    header = p - pos;
    return true;
}

// Code that steps over elements must ask this first: for such a tag length is the value, and
// taking it as a byte count would swallow one byte of the next element when the value is true.
bool IsAppBoolean(const Tag& t) { return !t.context && t.number == static_cast<uint8_t>(AppTag::Boolean); }

} // namespace

bool Reader::peekTag(Tag& tag) const {
    size_t header;
    // A malformed header or the end of data gives false without putting the reader in the failed
    // state.
    return ok_ && ParseTag(data_, pos_, tag, header);
}

bool Reader::readTag(Tag& tag) {
    size_t header;
    if (!ok_ || !ParseTag(data_, pos_, tag, header))
        return fail();
    pos_ += header;
    return true;
}

bool Reader::readContent(uint32_t length, std::span<const uint8_t>& out) {
    // Comparing with what is left avoids adding an untrusted length to pos_, which could wrap
    // where size_t has 32 bits. Length 0 succeeds with an empty span.
    if (!ok_ || length > data_.size() - pos_)
        return fail();
    out = data_.subspan(pos_, length);
    pos_ += length;
    return true;
}

bool Reader::nextIsContext(uint8_t number) const {
    Tag t;
    // The isPrimitive test keeps an opening or closing tag with the same number from matching, so
    // an optional parameter can be probed before it is read.
    return peekTag(t) && t.context && t.isPrimitive() && t.number == number;
}

bool Reader::nextIsOpening(uint8_t number) const {
    Tag t;
    return peekTag(t) && t.opening && t.number == number;
}

bool Reader::nextIsClosing(uint8_t number) const {
    Tag t;
    // False also covers the end of data and a malformed header, so a loop that runs until this is
    // true has to stop on a failed read as well.
    return peekTag(t) && t.closing && t.number == number;
}

bool Reader::nextIsApplication(AppTag tag) const {
    Tag t;
    return peekTag(t) && !t.context && t.number == static_cast<uint8_t>(tag);
}

bool Reader::expectOpening(uint8_t number) {
    Tag t;
    // On a mismatch the tag has already been consumed. That does no harm because the reader is
    // failed from then on; to test for an alternative, use the nextIs methods first.
    if (!readTag(t) || !t.opening || t.number != number)
        return fail();
    return true;
}

bool Reader::expectClosing(uint8_t number) {
    Tag t;
    if (!readTag(t) || !t.closing || t.number != number)
        return fail();
    return true;
}

bool Reader::readContextPrimitive(uint8_t number, std::span<const uint8_t>& content) {
    Tag t;
    if (!readTag(t) || !t.context || !t.isPrimitive() || t.number != number)
        return fail();
    return readContent(t.length, content);
}

bool Reader::readAppPrimitive(AppTag tag, std::span<const uint8_t>& content) {
    Tag t;
    // No isPrimitive test is needed, since ParseTag sets opening and closing only on context tags.
    if (!readTag(t) || t.context || t.number != static_cast<uint8_t>(tag))
        return fail();
    return readContent(t.length, content);
}

bool Reader::readContextUnsigned(uint8_t number, uint32_t& out) {
    std::span<const uint8_t> c;
    // The content is already consumed when decoding fails, so fail() is called to make bad content
    // as final as a bad tag. The other typed reads use the same form.
    return readContextPrimitive(number, c) && (DecodeUnsigned(c, out) || fail());
}

bool Reader::readContextSigned(uint8_t number, int32_t& out) {
    std::span<const uint8_t> c;
    return readContextPrimitive(number, c) && (DecodeSigned(c, out) || fail());
}

bool Reader::readContextBoolean(uint8_t number, bool& out) {
    std::span<const uint8_t> c;
    // Exactly one content byte is required; any nonzero value in it counts as true.
    if (!readContextPrimitive(number, c) || c.size() != 1)
        return fail();
    out = c[0] != 0;
    return true;
}

bool Reader::readContextObjectId(uint8_t number, uint32_t& type, uint32_t& instance) {
    std::span<const uint8_t> c;
    return readContextPrimitive(number, c) && (DecodeObjectId(c, type, instance) || fail());
}

bool Reader::readContextReal(uint8_t number, float& out) {
    std::span<const uint8_t> c;
    return readContextPrimitive(number, c) && (DecodeReal(c, out) || fail());
}

namespace {
// Character string content: charset byte then text.  Only single-byte sets
// (ANSI X3.4 / UTF-8 0, ISO 8859-1 5) are taken.
bool TextOf(std::span<const uint8_t> c, std::string& out) {
    // At least the charset byte must be present, so content of length 1 is a valid empty string.
    // The text is copied without conversion, and out does not tell which of the two sets it uses.
    if (c.empty() || (c[0] != 0 && c[0] != 5))
        return false;
    out.assign(reinterpret_cast<const char*>(c.data()) + 1, c.size() - 1);
    return true;
}
} // namespace

bool Reader::readContextCharacterString(uint8_t number, std::string& out) {
    std::span<const uint8_t> c;
    return readContextPrimitive(number, c) && (TextOf(c, out) || fail());
}

bool Reader::readAppUnsigned(uint32_t& out) {
    std::span<const uint8_t> c;
    return readAppPrimitive(AppTag::Unsigned, c) && (DecodeUnsigned(c, out) || fail());
}

bool Reader::readAppSigned(int32_t& out) {
    std::span<const uint8_t> c;
    return readAppPrimitive(AppTag::Signed, c) && (DecodeSigned(c, out) || fail());
}

bool Reader::readAppEnumerated(uint32_t& out) {
    std::span<const uint8_t> c;
    return readAppPrimitive(AppTag::Enumerated, c) && (DecodeUnsigned(c, out) || fail());
}

bool Reader::readAppBoolean(bool& out) {
    Tag t;
    if (!readTag(t) || t.context || t.number != static_cast<uint8_t>(AppTag::Boolean))
        return fail();
    // The value comes from the header; calling readContent here would consume bytes of the next
    // element.
    out = t.length != 0;
    return true;
}

bool Reader::readAppObjectId(uint32_t& type, uint32_t& instance) {
    std::span<const uint8_t> c;
    return readAppPrimitive(AppTag::ObjectId, c) && (DecodeObjectId(c, type, instance) || fail());
}

bool Reader::readAppOctetString(std::span<const uint8_t>& out) {
    // Nothing is copied: out points into the input buffer.
    return readAppPrimitive(AppTag::OctetString, out);
}

bool Reader::readAppCharacterString(std::string& out) {
    std::span<const uint8_t> c;
    return readAppPrimitive(AppTag::CharacterString, c) && (TextOf(c, out) || fail());
}

bool Reader::readAppDate(BACnetDate& out) {
    std::span<const uint8_t> c;
    if (!readAppPrimitive(AppTag::Date, c) || c.size() != 4)
        return fail();
    // Fields are passed on without range checks, so 0xFF, which BACnet uses for "unspecified",
    // reaches the caller unchanged.
    out = BACnetDate{c[0], c[1], c[2], c[3]};
    return true;
}

bool Reader::readAppTime(BACnetTime& out) {
    std::span<const uint8_t> c;
    if (!readAppPrimitive(AppTag::Time, c) || c.size() != 4)
        return fail();
    out = BACnetTime{c[0], c[1], c[2], c[3]};
    return true;
}

bool Reader::skipElement() {
    Tag t;
    if (!readTag(t))
        return false;
    // A closing tag here belongs to an enclosing construct, so it is not an element that can be
    // skipped.
    if (t.closing)
        return fail();
    if (t.opening) {
        std::span<const uint8_t> inner;
        // The opening tag was consumed by readTag above, which is the state readEnclosed expects.
        return readEnclosed(t.number, inner);
    }
    if (IsAppBoolean(t))
        return true;
    std::span<const uint8_t> c;
    return readContent(t.length, c);
}

bool Reader::readEnclosed(uint8_t number, std::span<const uint8_t>& inner) {
    constexpr size_t kMaxDepth = 32;
    // Numbers of the tags still open, innermost last. The fixed array replaces recursion, so
    // deeply nested input cannot exhaust the call stack; the outer tag counts as one of the 32
    // levels.
    uint8_t open[kMaxDepth];
    size_t depth = 0;
    open[depth++] = number;
    const size_t start = pos_;
    while (depth > 0) {
        // Remembers where the tag starts, so that the final closing tag stays out of inner. For 21
        // 05 2F after opening tag 2, the closing tag starts two bytes in and inner is 21 05.
        const size_t before = pos_;
        Tag t;
        if (!readTag(t))
            return false;
        if (t.opening) {
            if (depth == kMaxDepth)
                return fail();
            open[depth++] = t.number;
        } else if (t.closing) {
            // Closing tags must match in reverse order of opening; a mere depth count would accept
            // crossed pairs.
            if (open[depth - 1] != t.number)
                return fail();
            if (--depth == 0)
                inner = data_.subspan(start, before - start);
        } else if (!IsAppBoolean(t)) {
            std::span<const uint8_t> c;
            if (!readContent(t.length, c))
                return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- Writer

void Writer::tag(uint8_t number, bool context, uint32_t length) {
    uint8_t first = context ? 0x08 : 0x00;
    const bool extNumber = number >= 15;
    first |= static_cast<uint8_t>((extNumber ? 15 : number) << 4);
    // An application boolean also passes here, with its value 0 or 1 as the length.
    if (length < 5) {
        out_.push_back(static_cast<uint8_t>(first | length));
        if (extNumber)
            out_.push_back(number);
        return;
    }
    out_.push_back(first | 5);
    // The extended number must precede the extended length, the order in which ParseTag reads
    // them.
    if (extNumber)
        out_.push_back(number);
    // These limits mirror ParseTag: 253 takes one length byte, while 254 is already written as FE
    // 00 FE.
    if (length < 254) {
        out_.push_back(static_cast<uint8_t>(length));
    } else if (length < 65536) {
        out_.push_back(254);
        out_.push_back(static_cast<uint8_t>(length >> 8));
        out_.push_back(static_cast<uint8_t>(length));
    } else {
        out_.push_back(255);
        for (int s = 24; s >= 0; s -= 8)
            out_.push_back(static_cast<uint8_t>(length >> s));
    }
}

void Writer::opening(uint8_t number) {
    if (number < 15) {
        // 0x0E is the context flag plus type 6, so number 3 gives 0x3E. From 15 on, the upper bits
        // are all ones and the number follows in its own byte.
        out_.push_back(static_cast<uint8_t>((number << 4) | 0x0E));
    } else {
        out_.push_back(0xFE);
        out_.push_back(number);
    }
}

void Writer::closing(uint8_t number) {
    if (number < 15) {
        // As for opening, but with type 7: number 3 gives 0x3F.
        out_.push_back(static_cast<uint8_t>((number << 4) | 0x0F));
    } else {
        out_.push_back(0xFF);
        out_.push_back(number);
    }
}

void Writer::unsignedContent(uint8_t number, bool context, uint32_t v) {
    // Zero still takes one byte, because DecodeUnsigned refuses empty content. 300 takes two, 01
    // 2C, with shifts of 8 and 0.
    const uint32_t len = v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4;
    tag(number, context, len);
    for (int s = static_cast<int>(len - 1) * 8; s >= 0; s -= 8)
        out_.push_back(static_cast<uint8_t>(v >> s));
}

void Writer::signedContent(uint8_t number, bool context, int32_t v) {
    // The shortest form must keep the sign bit right: 128 needs two bytes, 00 80, because a single
    // 80 would be read back as -128.
    uint32_t len = 4;
    if (v >= -128 && v < 128)
        len = 1;
    else if (v >= -32768 && v < 32768)
        len = 2;
    else if (v >= -8388608 && v < 8388608)
        len = 3;
    tag(number, context, len);
    const uint32_t u = static_cast<uint32_t>(v);
    for (int s = static_cast<int>(len - 1) * 8; s >= 0; s -= 8)
        out_.push_back(static_cast<uint8_t>(u >> s));
}

void Writer::appNull() { tag(static_cast<uint8_t>(AppTag::Null), false, 0); }
// Header only: true is 0x11 and false 0x10.
void Writer::appBoolean(bool v) { tag(static_cast<uint8_t>(AppTag::Boolean), false, v ? 1 : 0); }
void Writer::appUnsigned(uint32_t v) { unsignedContent(static_cast<uint8_t>(AppTag::Unsigned), false, v); }
void Writer::appSigned(int32_t v) { signedContent(static_cast<uint8_t>(AppTag::Signed), false, v); }
void Writer::appEnumerated(uint32_t v) { unsignedContent(static_cast<uint8_t>(AppTag::Enumerated), false, v); }

void Writer::appReal(float v) {
    uint32_t bits;
    // Moves the bits into an integer so that the shifts below emit them high byte first on any
    // host.
    std::memcpy(&bits, &v, 4);
    tag(static_cast<uint8_t>(AppTag::Real), false, 4);
    for (int s = 24; s >= 0; s -= 8)
        out_.push_back(static_cast<uint8_t>(bits >> s));
}

void Writer::appDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    tag(static_cast<uint8_t>(AppTag::Double), false, 8);
    for (int s = 56; s >= 0; s -= 8)
        out_.push_back(static_cast<uint8_t>(bits >> s));
}

void Writer::appObjectId(uint32_t type, uint32_t instance) {
    tag(static_cast<uint8_t>(AppTag::ObjectId), false, 4);
    // The instance is masked to 22 bits, so a larger one is cut without an error; type must stay
    // below 1024 to keep all its bits.
    const uint32_t v = PackObjectId(type, instance);
    for (int s = 24; s >= 0; s -= 8)
        out_.push_back(static_cast<uint8_t>(v >> s));
}

void Writer::appOctetString(std::span<const uint8_t> v) {
    tag(static_cast<uint8_t>(AppTag::OctetString), false, static_cast<uint32_t>(v.size()));
    raw(v);
}

void Writer::appCharacterString(std::string_view text, uint8_t charset) {
    // One more than the text, for the charset byte. The charset merely labels the text, which the
    // caller must already have in that encoding.
    tag(static_cast<uint8_t>(AppTag::CharacterString), false, static_cast<uint32_t>(text.size() + 1));
    out_.push_back(charset);
    out_.insert(out_.end(), text.begin(), text.end());
}

void Writer::appBitString(const BACnetBits& bits) {
    // The cap keeps the loop below from reading more than 15 bytes of bits.bytes.
    const uint32_t used = bits.bits_used > 120 ? 120 : bits.bits_used;
    const uint32_t bytes = (used + 7) / 8;
    tag(static_cast<uint8_t>(AppTag::BitString), false, bytes + 1);
    // The first content byte counts the unused bits at the end: 12 bits take 2 bytes, so it is 4
    // and the content length is 3. With no bits it is 0 and stands alone.
    out_.push_back(static_cast<uint8_t>(bytes * 8 - used));
    for (uint32_t i = 0; i < bytes; ++i)
        out_.push_back(bits.bytes[i]);
}

void Writer::appDate(const BACnetDate& d) {
    tag(static_cast<uint8_t>(AppTag::Date), false, 4);
    // The same field order as in readAppDate, again without range checks.
    out_.insert(out_.end(), {d.year_minus_1900, d.month, d.day, d.weekday});
}

void Writer::appTime(const BACnetTime& t) {
    tag(static_cast<uint8_t>(AppTag::Time), false, 4);
    out_.insert(out_.end(), {t.hour, t.minute, t.second, t.hundredths});
}

// A context tag does not carry the data type, so the receiver must know from the number that an
// unsigned follows.
void Writer::ctxUnsigned(uint8_t number, uint32_t v) { unsignedContent(number, true, v); }
void Writer::ctxSigned(uint8_t number, int32_t v) { signedContent(number, true, v); }

void Writer::ctxBoolean(uint8_t number, bool v) {
    // Unlike appBoolean, the value needs its own content byte: number 2 with true is 29 01.
    tag(number, true, 1);
    out_.push_back(v ? 1 : 0);
}

void Writer::ctxObjectId(uint8_t number, uint32_t type, uint32_t instance) {
    tag(number, true, 4);
    const uint32_t v = PackObjectId(type, instance);
    for (int s = 24; s >= 0; s -= 8)
        out_.push_back(static_cast<uint8_t>(v >> s));
}

void Writer::ctxReal(uint8_t number, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    tag(number, true, 4);
    for (int s = 24; s >= 0; s -= 8)
        out_.push_back(static_cast<uint8_t>(bits >> s));
}

void Writer::ctxCharacterString(uint8_t number, std::string_view text, uint8_t charset) {
    // The charset byte counts towards the length here too: "AB" with number 3 becomes 3B 00 41 42.
    tag(number, true, static_cast<uint32_t>(text.size() + 1));
    out_.push_back(charset);
    out_.insert(out_.end(), text.begin(), text.end());
}

} // namespace stavik::codec
