/*
 * Turns an object record into a self-contained byte form and back, and offers both directions as C
 * functions. Encoding walks from the record to its property block, items and nested values, and
 * gives up at the first part that has no byte form. Decoding mirrors that walk, so the writes of
 * an Encode function and the reads of its Decode partner must change together. Decoded memory is
 * attached to the record as soon as it is allocated, because DecodeRecord cleans up after a
 * failure by clearing the whole record.
 */
#include "data/record_serialiser.h"

#include <cstdlib>
#include <cstring>

#include "data/byte_io.h"
#include "data/object_record.h"
#include "data/value.h"

namespace stavik::data {

namespace {

// Smallest byte form of a value (its tag) and of a property item.
constexpr size_t kMinValueBytes = 1;
// The identifier step and the array index take at least one byte each, then comes the value's tag,
// which makes 3. With 10 bytes left DecodeBlock accepts at most 10 / 3 = 3 items.
constexpr size_t kMinItemBytes = 2 + kMinValueBytes;
// Tag codes end at 111, so the top bit of the byte is free. Tag 58 (0x3A) with a context goes out
// as 0xBA.
constexpr uint8_t kContextFollows = 0x80;

// The length written counts one closing zero whether the source had it or not: "AB" with length 2
// and "AB\0" with length 3 both give 3, 'A', 'B', 0. An empty string is just length 0, with no
// zero after it.
bool EncodeString(ByteWriter& out, const BACnetCharacterString& string) {
    out.U8(string.charset);
    if (string.length == 0) {
        out.Varint(0);
        return true;
    }
    if (!string.data) return false;
    const bool terminated = string.data[string.length - 1] == '\0';
    const uint32_t body = terminated ? string.length - 1 : string.length;
    // body + 1 would wrap to 0 and read back as an empty string.
    if (body == UINT32_MAX) return false;
    out.Varint(body + 1);
    out.Bytes(string.data, body);
    out.U8(0);
    return true;
}

bool EncodeValue(ByteWriter& out, const BACnetData& value, int depth) {
    // The top value has depth 0, so values may nest down to depth 8; DecodeValue applies the same
    // limit. Unknown tags stop here and every scalar has its own case, so only lists get past the
    // switch.
    if (depth > kMaxValueDepth || !IsKnownType(value.tag)) return false;
    out.U8(uint8_t(value.tag | (value.context ? kContextFollows : 0)));
    if (value.context) out.Varint(value.context);
    const auto& u = value.u;
    switch (value.tag) {
    case STAVIK_TYPE_EMPTY:
    case STAVIK_TYPE_NULL: return true;
    // Nonzero becomes 1 because DecodeValue refuses anything above 1.
    case STAVIK_TYPE_BOOLEAN: out.U8(u.boolean ? 1 : 0); return true;
    case STAVIK_TYPE_UNSIGNED: out.Varint(u.unsigned_value); return true;
    case STAVIK_TYPE_SIGNED: out.SignedVarint(u.signed_value); return true;
    case STAVIK_TYPE_ENUMERATED: out.Varint(u.enumerated); return true;
    case STAVIK_TYPE_REAL: {
        uint32_t bits;
        // Copying the bits keeps negative zero and NaN payloads exactly; 1.0 goes out as
        // 0x3F800000.
        std::memcpy(&bits, &u.real, 4);
        out.U32(bits);
        return true;
    }
    case STAVIK_TYPE_DOUBLE: {
        uint64_t bits;
        std::memcpy(&bits, &u.double_value, 8);
        out.U64(bits);
        return true;
    }
    case STAVIK_TYPE_CHARACTER_STRING: return EncodeString(out, u.string);
    case STAVIK_TYPE_OCTET_STRING:
    case STAVIK_TYPE_ENCODED:
        if (u.octets.length && !u.octets.data) return false;
        out.Varint(u.octets.length);
        out.Bytes(u.octets.data, u.octets.length);
        return true;
    case STAVIK_TYPE_BIT_STRING:
        if (u.bits.bits_used > 120) return false;
        out.U8(u.bits.bits_used);
        // Rounded up to whole bytes: 12 bits take (12 + 7) / 8 = 2.
        out.Bytes(u.bits.bytes, (u.bits.bits_used + 7u) / 8u);
        return true;
    case STAVIK_TYPE_DATE: out.Bytes(&u.date, 4); return true;
    case STAVIK_TYPE_TIME: out.Bytes(&u.time, 4); return true;
    case STAVIK_TYPE_DATETIME:
        out.Bytes(&u.datetime.date, 4);
        out.Bytes(&u.datetime.time, 4);
        return true;
    case STAVIK_TYPE_OBJECT_ID:
        out.Varint(u.object_id.type);
        out.Varint(u.object_id.instance);
        return true;
    default: break;
    }
    const BACnetList& list = u.list;
    if (list.count && !list.elements) return false;
    out.Varint(list.count);
    for (uint32_t i = 0; i < list.count; ++i) {
        if (!ElementFits(value.tag, list.elements[i].tag)) return false;
        if (!EncodeValue(out, list.elements[i], depth + 1)) return false;
    }
    return true;
}

// Expects a zeroed string: the empty case sets only the charset and leaves data as it was. The
// length is set last, after the copy, so it does not count bytes that are not there yet.
bool DecodeString(ByteReader& in, BACnetCharacterString& string) {
    string.charset = in.U8();
    const uint32_t length = in.Varint();
    if (!in.Ok()) return false;
    if (length == 0) return true;
    const uint8_t* bytes = in.Take(length);
    if (!bytes || bytes[length - 1] != 0) return false;
    string.data = static_cast<char*>(stavik_malloc(length));
    if (!string.data) return false;
    std::memcpy(string.data, bytes, length);
    string.length = length;
    return true;
}

bool DecodeValue(ByteReader& in, BACnetData& value, int depth);

bool DecodeList(ByteReader& in, BACnetData& value, int depth) {
    const uint32_t count = in.Varint();
    // Each element needs at least its tag byte, so a count larger than the bytes left cannot be
    // true. Checking before the allocation keeps a short payload from asking for a huge array.
    if (!in.Ok() || count > in.Remaining() / kMinValueBytes) return false;
    if (value.tag == STAVIK_TYPE_PRIORITY_ARRAY && count > kPriorityArraySize) return false;
    if (count == 0) return true;
    BACnetList& list = value.u.list;
    list.elements = static_cast<BACnetData*>(stavik_malloc(sizeof(BACnetData) * count));
    if (!list.elements) return false;
    list.capacity = count;
    for (uint32_t i = 0; i < count; ++i) {
        list.count = i + 1;  // the element is owned (and cleared on failure) from here
        if (!DecodeValue(in, list.elements[i], depth + 1)) return false;
        if (!ElementFits(value.tag, list.elements[i].tag)) return false;
    }
    return true;
}

// Expects a zeroed value, since empty strings, octets and lists return without touching their
// pointers. Tag and context are stored before the body is read, so that after a failure halfway
// ClearValue knows what to free.
bool DecodeValue(ByteReader& in, BACnetData& value, int depth) {
    if (depth > kMaxValueDepth) return false;
    const uint8_t head = in.U8();
    const uint32_t tag = head & ~kContextFollows;
    const uint32_t context = head & kContextFollows ? in.Varint() : 0;
    // A flagged context of 0 is refused because EncodeValue sets the flag only for a nonzero
    // context; accepting it would give one value two byte forms.
    if (!in.Ok() || !IsKnownType(tag) || ((head & kContextFollows) && context == 0)) return false;
    value.tag = tag;
    value.context = context;
    auto& u = value.u;
    switch (tag) {
    case STAVIK_TYPE_EMPTY:
    case STAVIK_TYPE_NULL: return true;
    case STAVIK_TYPE_BOOLEAN: u.boolean = in.U8(); return in.Ok() && u.boolean <= 1;
    case STAVIK_TYPE_UNSIGNED: u.unsigned_value = in.Varint(); return in.Ok();
    case STAVIK_TYPE_SIGNED: u.signed_value = in.SignedVarint(); return in.Ok();
    case STAVIK_TYPE_ENUMERATED: u.enumerated = in.Varint(); return in.Ok();
    case STAVIK_TYPE_REAL: {
        const uint32_t bits = in.U32();
        std::memcpy(&u.real, &bits, 4);
        return in.Ok();
    }
    case STAVIK_TYPE_DOUBLE: {
        const uint64_t bits = in.U64();
        std::memcpy(&u.double_value, &bits, 8);
        return in.Ok();
    }
    case STAVIK_TYPE_CHARACTER_STRING: return DecodeString(in, u.string);
    case STAVIK_TYPE_OCTET_STRING:
    case STAVIK_TYPE_ENCODED: {
        const uint32_t length = in.Varint();
        if (!in.Ok() || length == 0) return in.Ok();
        const uint8_t* bytes = in.Take(length);
        if (!bytes) return false;
        u.octets.data = static_cast<uint8_t*>(stavik_malloc(length));
        if (!u.octets.data) return false;
        std::memcpy(u.octets.data, bytes, length);
        u.octets.length = length;
        return true;
    }
    case STAVIK_TYPE_BIT_STRING:
        u.bits.bits_used = in.U8();
        return u.bits.bits_used <= 120 && in.Bytes(u.bits.bytes, (u.bits.bits_used + 7u) / 8u);
    case STAVIK_TYPE_DATE: return in.Bytes(&u.date, 4);
    case STAVIK_TYPE_TIME: return in.Bytes(&u.time, 4);
    case STAVIK_TYPE_DATETIME: return in.Bytes(&u.datetime.date, 4) && in.Bytes(&u.datetime.time, 4);
    case STAVIK_TYPE_OBJECT_ID:
        u.object_id.type = in.Varint();
        u.object_id.instance = in.Varint();
        return in.Ok();
    default: return DecodeList(in, value, depth);
    }
}

bool EncodeBlock(ByteWriter& out, const StavikPropertyBlock& block) {
    out.Varint(block.instance_set);
    out.Varint(block.apdu_timeout);
    out.Varint(block.apdu_segment_timeout);
    out.Varint(block.apdu_retries);
    out.Varint(block.trace_level);
    out.Varint(block.reserved0);
    if (!EncodeValue(out, block.device_value, 0) || !EncodeValue(out, block.port_connect_strings, 0) ||
        !EncodeString(out, block.file_path))
        return false;
    if (block.count && !block.items) return false;
    out.Varint(block.count);
    for (uint32_t i = 0; i < block.count; ++i) {
        // Identifiers must rise strictly, as each is stored as its distance from the one before:
        // 28, 77, 85 become 28, 49, 8. Equal or falling ones would need a step of 0 or a wrapped
        // step.
        if (i && block.items[i].property_id <= block.items[i - 1].property_id) return false;
        out.Varint(block.items[i].property_id - (i ? block.items[i - 1].property_id : 0));
        out.SignedVarint(block.items[i].array_index);
        if (!EncodeValue(out, block.items[i].value, 0)) return false;
    }
    return true;
}

bool DecodeBlock(ByteReader& in, StavikPropertyBlock& block) {
    block.instance_set = in.Varint();
    block.apdu_timeout = in.Varint();
    block.apdu_segment_timeout = in.Varint();
    block.apdu_retries = in.Varint();
    block.trace_level = in.Varint();
    block.reserved0 = in.Varint();
    if (!in.Ok() || !DecodeValue(in, block.device_value, 0) || !DecodeValue(in, block.port_connect_strings, 0) ||
        !DecodeString(in, block.file_path))
        return false;
    const uint32_t count = in.Varint();
    if (!in.Ok() || count > in.Remaining() / kMinItemBytes) return false;
    if (count == 0) return true;
    block.items = static_cast<StavikProperty*>(stavik_malloc(sizeof(StavikProperty) * count));
    if (!block.items) return false;
    block.capacity = count;
    for (uint32_t i = 0; i < count; ++i) {
        StavikProperty& item = block.items[i];
        block.count = i + 1;
        const uint32_t step = in.Varint();
        const uint32_t previous = i ? block.items[i - 1].property_id : 0;
        item.property_id = previous + step;
        item.array_index = in.SignedVarint();
        // Only the first item may have a step of 0, for identifier 0; later it would repeat the
        // previous identifier. The sum has 32 bits, so 0xFFFFFFF0 + 0x20 wraps to 0x10, which is
        // smaller than the previous one and refused.
        if (!in.Ok() || (i && (step == 0 || item.property_id < previous))) return false;
        if (!DecodeValue(in, item.value, 0)) return false;
    }
    return true;
}

}  // namespace

bool EncodeRecord(const StavikObject& record, std::vector<uint8_t>& out) {
    out.clear();
    ByteWriter writer(out);
    writer.U32(kRecordMagic);
    writer.U16(kRecordVersion);
    writer.U16(0);
    writer.SignedVarint(record.device_instance);
    writer.SignedVarint(record.object_type);
    writer.SignedVarint(record.object_instance);
    writer.Varint(record.status);
    if (!EncodeString(writer, record.object_name)) return false;
    // The marker keeps a record without a block distinct from one whose block is empty.
    writer.U8(record.properties ? 1 : 0);
    return !record.properties || EncodeBlock(writer, *record.properties);
}

// Old content of the record is overwritten, not freed, so callers pass one that owns nothing.
bool DecodeRecord(const uint8_t* bytes, size_t length, StavikObject& record) {
    std::memset(&record, 0, sizeof record);
    ByteReader in(bytes, bytes ? length : 0);
    const uint32_t magic = in.U32();
    const uint16_t version = in.U16();
    const uint16_t flags = in.U16();
    bool ok = in.Ok() && magic == kRecordMagic && version == kRecordVersion && flags == 0;
    if (ok) {
        record.device_instance = in.SignedVarint();
        record.object_type = in.SignedVarint();
        record.object_instance = in.SignedVarint();
        record.status = in.Varint();
        ok = in.Ok() && DecodeString(in, record.object_name);
    }
    if (ok) {
        const uint8_t hasBlock = in.U8();
        ok = in.Ok() && hasBlock <= 1;
        if (ok && hasBlock) ok = PropertyBlockOf(record) && DecodeBlock(in, *record.properties);
    }
    ok = ok && in.AtEnd();
    if (!ok) ClearRecord(record);
    return ok;
}

}  // namespace stavik::data

using namespace stavik::data;

extern "C" {

// out is reset before the other checks, so a failure leaves it empty; whatever it pointed to
// before is not released here.
int stavik_object_to_bytes(StavikBuffer* out, const StavikObject* record) {
    if (!out) return -1;
    *out = {};
    if (!record) return -1;
    thread_local std::vector<uint8_t> bytes;  // reused: records are encoded one after another
    if (!EncodeRecord(*record, bytes) || bytes.size() > UINT32_MAX) return -1;
    out->data = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size())); // all of it is written
    if (!out->data) return -1;
    std::memcpy(out->data, bytes.data(), bytes.size());
    out->length = static_cast<uint32_t>(bytes.size());
    return 0;
}

// Decodes into a local record first, so bad bytes leave the caller's record as it was. That record
// must be initialised, because on success its old content is freed.
int stavik_bytes_to_object_ex(StavikObject* record, const uint8_t* bytes, uint32_t length) {
    if (!record || !bytes) return -1;
    StavikObject decoded;
    if (!DecodeRecord(bytes, length, decoded)) return -1;
    // The plain assignment after this hands over the pointers, so decoded must not be cleared as
    // well.
    ClearRecord(*record);
    *record = decoded;
    return 0;
}

void stavik_ClearBuffer(StavikBuffer* buffer) {
    if (!buffer) return;
    stavik_free(buffer->data);
    *buffer = {};
}

}  // extern "C"
