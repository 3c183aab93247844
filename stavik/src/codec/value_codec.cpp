/*
 * Turns stack values into application-tagged BACnet bytes and back. Encoding walks a value
 * recursively and appends to the caller's Writer, flattening lists into their elements. Decoding a
 * field first scans the bytes to check their structure and count the elements, then builds a
 * single value, a list or a raw copy from them. Octet strings and raw copies sit in heap blocks
 * that the decoded value owns, so the decoders need an output that owns nothing yet.
 */
#include "codec/value_codec.h"
#include "codec/zeroed.h"

#include <cstring>

#include "data/value.h"

namespace stavik::codec {

namespace {

// Views the text without one trailing NUL: a length of 6 that counts the terminator of "hello"
// gives 5 characters. Null data or length 0 gives an empty view, which also keeps n - 1 from
// wrapping.
std::string_view TextOf(const BACnetCharacterString& s) {
    if (!s.data || s.length == 0)
        return {};
    uint32_t n = s.length;
    if (s.data[n - 1] == '\0')
        --n;
    return {s.data, n};
}

// Bounds the recursion: the outermost value is at depth 0, depths up to 8 pass, and a value at
// depth 9 fails the whole encode.
constexpr int kMaxDepth = 8;

// Appends v to w and returns false at the first part that cannot be encoded. Parts before it are
// already written by then, so the writer's content is incomplete after a false.
bool EncodeAt(Writer& w, const BACnetData& v, int depth) {
    if (depth > kMaxDepth)
        return false;
    switch (v.tag) {
    case STAVIK_TYPE_NULL: w.appNull(); return true;
    case STAVIK_TYPE_BOOLEAN: w.appBoolean(v.u.boolean != 0); return true;
    case STAVIK_TYPE_UNSIGNED: w.appUnsigned(v.u.unsigned_value); return true;
    case STAVIK_TYPE_SIGNED: w.appSigned(v.u.signed_value); return true;
    case STAVIK_TYPE_REAL: w.appReal(v.u.real); return true;
    case STAVIK_TYPE_DOUBLE: w.appDouble(v.u.double_value); return true;
    case STAVIK_TYPE_CHARACTER_STRING: w.appCharacterString(TextOf(v.u.string), v.u.string.charset); return true;
    // Null data goes out as an empty octet string whatever the length says, so the span never
    // covers a null pointer.
    case STAVIK_TYPE_OCTET_STRING: w.appOctetString({v.u.octets.data, v.u.octets.data ? v.u.octets.length : 0}); return true;
    case STAVIK_TYPE_ENUMERATED: w.appEnumerated(v.u.enumerated); return true;
    case STAVIK_TYPE_BIT_STRING: w.appBitString(v.u.bits); return true;
    case STAVIK_TYPE_DATE: w.appDate(v.u.date); return true;
    case STAVIK_TYPE_TIME: w.appTime(v.u.time); return true;
    case STAVIK_TYPE_OBJECT_ID: w.appObjectId(v.u.object_id.type, v.u.object_id.instance); return true;
    // Two primitives with nothing to join them: DecodeValueField reads them back as a list of two
    // elements, not as a date-time.
    case STAVIK_TYPE_DATETIME:
        w.appDate(v.u.datetime.date);
        w.appTime(v.u.datetime.time);
        return true;
    // These bytes carry their own tags, as DecodeValueField stored them, and go out unchanged.
    case STAVIK_TYPE_ENCODED:
        if (v.u.octets.length && !v.u.octets.data)
            return false;
        w.raw({v.u.octets.data, v.u.octets.length});
        return true;
    default: break;
    }
    // Only list types may pass. A count without an element array is refused before the loop can
    // read through null.
    if (!stavik_is_list_type(v.tag) || (v.u.list.count && !v.u.list.elements))
        return false;
    // Elements follow each other without a wrapper, so nested lists lose their boundaries. An
    // empty list writes nothing and succeeds.
    for (uint32_t i = 0; i < v.u.list.count; ++i)
        if (!EncodeAt(w, v.u.list.elements[i], depth + 1))
            return false;
    return true;
}

} // namespace

bool EncodeValue(Writer& w, const BACnetData& value) { return EncodeAt(w, value, 0); }

// Peeks at the tag to choose a case, which then consumes tag and content. Zeroing out does not
// free anything it held. After a false, out may already carry a tag but owns no heap memory, so
// callers need not clear it.
bool DecodeAppPrimitive(Reader& r, BACnetData& out) {
    Tag t;
    // Context or non-primitive tags are refused while out is still untouched.
    if (!r.peekTag(t) || t.context || !t.isPrimitive())
        return r.fail();
    Zero(out);
    switch (static_cast<AppTag>(t.number)) {
    case AppTag::Null:
        if (!r.readTag(t) || t.length != 0)
            return r.fail();
        out.tag = STAVIK_TYPE_NULL;
        return true;
    case AppTag::Boolean: {
        bool b;
        if (!r.readAppBoolean(b))
            return false;
        out.tag = STAVIK_TYPE_BOOLEAN;
        out.u.boolean = b ? 1 : 0;
        return true;
    }
    case AppTag::Unsigned:
        out.tag = STAVIK_TYPE_UNSIGNED;
        return r.readAppUnsigned(out.u.unsigned_value);
    case AppTag::Signed:
        out.tag = STAVIK_TYPE_SIGNED;
        return r.readAppSigned(out.u.signed_value);
    case AppTag::Enumerated:
        out.tag = STAVIK_TYPE_ENUMERATED;
        return r.readAppEnumerated(out.u.enumerated);
    case AppTag::Real: {
        std::span<const uint8_t> c;
        // The peek did not advance the reader, so the tag is read again to reach the content of
        // t.length bytes.
        r.readTag(t);
        out.tag = STAVIK_TYPE_REAL;
        return r.readContent(t.length, c) && (DecodeReal(c, out.u.real) || r.fail());
    }
    case AppTag::Double: {
        std::span<const uint8_t> c;
        r.readTag(t);
        out.tag = STAVIK_TYPE_DOUBLE;
        return r.readContent(t.length, c) && (DecodeDouble(c, out.u.double_value) || r.fail());
    }
    case AppTag::OctetString: {
        std::span<const uint8_t> c;
        if (!r.readAppOctetString(c))
            return false;
        out.tag = STAVIK_TYPE_OCTET_STRING;
        // An empty string is valid and stays as null data with length 0, a form EncodeAt accepts.
        if (!c.empty()) {
            out.u.octets.data = static_cast<uint8_t*>(stavik_malloc(c.size()));
            if (!out.u.octets.data) {
                Zero(out);
                return r.fail();
            }
            std::memcpy(out.u.octets.data, c.data(), c.size());
            out.u.octets.length = static_cast<uint32_t>(c.size());
        }
        return true;
    }
    case AppTag::CharacterString: {
        std::span<const uint8_t> c;
        r.readTag(t);
        // At least one byte is needed: the first is the character set, and the rest, possibly
        // nothing, is the text.
        if (!r.readContent(t.length, c) || c.empty())
            return r.fail();
        out.tag = STAVIK_TYPE_CHARACTER_STRING;
        if (!data::AssignString(out.u.string, reinterpret_cast<const char*>(c.data()) + 1,
                                static_cast<uint32_t>(c.size() - 1), c[0])) {
            Zero(out);
            return r.fail();
        }
        return true;
    }
    case AppTag::BitString: {
        std::span<const uint8_t> c;
        r.readTag(t);
        // The first byte counts the unused bits of the last data byte, so it is 0 to 7, and must
        // be 0 when no data follows. At most 15 data bytes pass, which keeps the bit count within
        // 120 and so within uint8_t.
        if (!r.readContent(t.length, c) || c.empty() || c.size() > 16 || c[0] > 7 ||
            (c.size() == 1 && c[0] != 0))
            return r.fail();
        out.tag = STAVIK_TYPE_BIT_STRING;
        // Two content bytes of which the first is 5 give 1 * 8 - 5 = 3 bits used.
        out.u.bits.bits_used = static_cast<uint8_t>((c.size() - 1) * 8 - c[0]);
        std::memcpy(out.u.bits.bytes, c.data() + 1, c.size() - 1);
        return true;
    }
    case AppTag::Date:
        out.tag = STAVIK_TYPE_DATE;
        return r.readAppDate(out.u.date);
    case AppTag::Time:
        out.tag = STAVIK_TYPE_TIME;
        return r.readAppTime(out.u.time);
    case AppTag::ObjectId:
        out.tag = STAVIK_TYPE_OBJECT_ID;
        return r.readAppObjectId(out.u.object_id.type, out.u.object_id.instance);
    }
    return r.fail(); // application tags 13..15 are reserved
}

// For example, 21 05 gives Unsigned 5, 21 05 21 06 gives a list of two, and 09 05, which has a
// context tag, is kept as raw bytes.
bool DecodeValueField(std::span<const uint8_t> content, BACnetData& out) {
    Zero(out);
    if (content.empty())
        return false;
    // Structure check first: the field must be well formed throughout.
    bool primitivesOnly = true;
    size_t count = 0;
    {
        // The scan goes on after a context tag, so malformed bytes behind it still fail the field.
        Reader scan(content);
        while (!scan.atEnd()) {
            Tag t;
            if (!scan.peekTag(t))
                return false;
            if (t.context)
                primitivesOnly = false;
            if (!scan.skipElement())
                return false;
            ++count;
        }
    }
    if (!primitivesOnly) {
        out.tag = STAVIK_TYPE_ENCODED;
        // Copied, so the value does not depend on the caller's buffer after the return.
        out.u.octets.data = static_cast<uint8_t*>(stavik_malloc(content.size()));
        if (!out.u.octets.data) {
            Zero(out);
            return false;
        }
        std::memcpy(out.u.octets.data, content.data(), content.size());
        out.u.octets.length = static_cast<uint32_t>(content.size());
        return true;
    }
    Reader r(content);
    if (count == 1)
        return DecodeAppPrimitive(r, out) && r.atEnd();
    if (!data::InitializeValue(out, STAVIK_TYPE_LIST_ANY))
        return false;
    while (!r.atEnd()) {
        BACnetData element = Zeroed();
        // The failed element owns nothing; only the list built so far has to be released.
        if (!DecodeAppPrimitive(r, element)) {
            data::ClearValue(out);
            return false;
        }
        BACnetData* slot = data::AppendEmptyElement(out);
        if (!slot) {
            // The list has not taken over the element yet, so clearing the list alone would leak
            // it.
            data::ClearValue(element);
            data::ClearValue(out);
            return false;
        }
        *slot = element; // the list takes over what the element owns
    }
    return true;
}

} // namespace stavik::codec
