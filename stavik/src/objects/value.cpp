/*
 * Gives a BACnetData single ownership: copies are deep, moves take the bits and zero the source,
 * so each allocation is freed once. A zeroed d_ is the EMPTY value, which also stands for a failed
 * copy, text or list. The factories start from it, set the tag and fill the matching union member,
 * so the tag always tells which member may be read. Comparison walks nested lists element by
 * element.
 */
#include "objects/value.h"
#include "codec/zeroed.h"

#include <cstring>

#include "data/value.h"

namespace stavik {

Value::Value(const BACnetData& source) {
    Zero(d_);
    // Zeroing again turns a failed copy into EMPTY, which callers can detect with empty() and the
    // destructor has nothing to free for.
    if (!data::CopyValue(d_, source))
        Zero(d_);
}

void Value::release() { data::ClearValue(d_); }

Value::Value(const Value& other) : Value(other.d_) {}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // The copy is complete before the old content is released. If it fails, this value ends up
        // EMPTY and does not keep its old content.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The pointers are taken over as they are; zeroing other keeps its destructor from freeing them.
Value::Value(Value&& other) noexcept : d_(other.d_) { Zero(other.d_); }

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        // Numbers and other plain values own nothing, so the release is skipped for them.
        if (data::OwnsMemory(d_.tag))
            data::ClearValue(d_);
        d_ = other.d_;
        Zero(other.d_);
    }
    return *this;
}

Value Value::Adopt(BACnetData& data) {
    Value v;
    v.d_ = data;
    // From here v alone owns the memory; the caller's structure is EMPTY and may be reused or
    // cleared.
    Zero(data);
    return v;
}

Value Value::Null() {
    Value v;
    v.d_.tag = STAVIK_TYPE_NULL;
    return v;
}

Value Value::Boolean(bool b) {
    Value v;
    v.d_.tag = STAVIK_TYPE_BOOLEAN;
    v.d_.u.boolean = b ? 1 : 0;
    return v;
}

Value Value::Unsigned(uint32_t u) {
    Value v;
    v.d_.tag = STAVIK_TYPE_UNSIGNED;
    v.d_.u.unsigned_value = u;
    return v;
}

Value Value::Signed(int32_t s) {
    Value v;
    v.d_.tag = STAVIK_TYPE_SIGNED;
    v.d_.u.signed_value = s;
    return v;
}

Value Value::Real(float f) {
    Value v;
    v.d_.tag = STAVIK_TYPE_REAL;
    v.d_.u.real = f;
    return v;
}

Value Value::Enumerated(uint32_t e) {
    Value v;
    v.d_.tag = STAVIK_TYPE_ENUMERATED;
    v.d_.u.enumerated = e;
    return v;
}

Value Value::Text(std::string_view text) {
    Value v;
    v.d_.tag = STAVIK_TYPE_CHARACTER_STRING;
    // On failure the tag goes too, so no character string without its data is handed out.
    if (!data::AssignString(v.d_.u.string, text.data(), static_cast<uint32_t>(text.size()), 0))
        Zero(v.d_);
    return v;
}

Value Value::ObjectId(uint32_t type, uint32_t instance) {
    Value v;
    v.d_.tag = STAVIK_TYPE_OBJECT_ID;
    v.d_.u.object_id = {type, instance};
    return v;
}

Value Value::Date(const BACnetDate& d) {
    Value v;
    v.d_.tag = STAVIK_TYPE_DATE;
    v.d_.u.date = d;
    return v;
}

Value Value::Time(const BACnetTime& t) {
    Value v;
    v.d_.tag = STAVIK_TYPE_TIME;
    v.d_.u.time = t;
    return v;
}

Value Value::Bits(unsigned count, uint64_t mask) {
    Value v;
    v.d_.tag = STAVIK_TYPE_BIT_STRING;
    // At most 120 bits are kept; a count of 200 gives 120.
    v.d_.u.bits.bits_used = static_cast<uint8_t>(count > 120 ? 120 : count);
    // The mask has 64 bits and a shift by 64 or more is undefined, so bits from 64 on stay clear.
    // Bits go from the high end of each byte: bit 0 is 0x80 of byte 0, bit 9 is 0x40 of byte 1.
    for (unsigned i = 0; i < count && i < 64; ++i)
        if (mask & (uint64_t{1} << i))
            v.d_.u.bits.bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return v;
}

// Reaches the bits a 64-bit mask can't name. Positions at or beyond count, or beyond the 120 kept,
// are ignored, and a repeated one has no further effect.
Value Value::BitsFromList(unsigned count, const unsigned* setBits, size_t n) {
    Value v = Bits(count, 0);
    for (size_t i = 0; i < n; ++i)
        if (setBits[i] < count && setBits[i] < 120)
            v.d_.u.bits.bytes[setBits[i] / 8] |= static_cast<uint8_t>(0x80 >> (setBits[i] % 8));
    return v;
}

Value Value::List(uint32_t listType) {
    Value v;
    if (!data::InitializeValue(v.d_, listType))
        Zero(v.d_);
    return v;
}

bool Value::append(const Value& element) {
    return stavik_set_element_in_bacnet_array(&d_, &element.d_) != nullptr;
}

std::string Value::text() const {
    if (d_.tag != STAVIK_TYPE_CHARACTER_STRING || !d_.u.string.data || d_.u.string.length == 0)
        return {};
    uint32_t n = d_.u.string.length;
    // A closing zero counted in the length is not part of the text; at most one is removed.
    if (d_.u.string.data[n - 1] == '\0')
        --n;
    return std::string(d_.u.string.data, n);
}

bool Value::operator==(const Value& other) const { return ValuesEqual(d_, other.d_); }

namespace {

bool SameBytes(const void* a, uint32_t la, const void* b, uint32_t lb) {
    // Two empty strings are equal whatever their pointers; memcmp is reached only with two real
    // pointers.
    return la == lb && (la == 0 || (a && b && std::memcmp(a, b, la) == 0));
}

bool EqualAt(const BACnetData& a, const BACnetData& b, int depth) {
    // The depth limit bounds the recursion: values nested deeper than kMaxValueDepth count as
    // different, even when they are alike.
    if (a.tag != b.tag || depth > data::kMaxValueDepth)
        return false;
    switch (a.tag) {
    case STAVIK_TYPE_EMPTY:
    case STAVIK_TYPE_NULL: return true;
    case STAVIK_TYPE_BOOLEAN: return (a.u.boolean != 0) == (b.u.boolean != 0);
    case STAVIK_TYPE_UNSIGNED:
    case STAVIK_TYPE_SIGNED:
    // The three share the same 32 bits of the union and the tags are already equal, so comparing
    // them as unsigned is exact for signed values too.
    case STAVIK_TYPE_ENUMERATED: return a.u.unsigned_value == b.u.unsigned_value;
    // NaN is unequal to itself in C++, so two NaNs are matched explicitly; otherwise FillRecord
    // would rewrite an unchanged NaN each time.
    case STAVIK_TYPE_REAL: return a.u.real == b.u.real || (a.u.real != a.u.real && b.u.real != b.u.real);
    case STAVIK_TYPE_DOUBLE: return a.u.double_value == b.u.double_value;
    case STAVIK_TYPE_CHARACTER_STRING:
        return a.u.string.charset == b.u.string.charset &&
               SameBytes(a.u.string.data, a.u.string.length, b.u.string.data, b.u.string.length);
    case STAVIK_TYPE_OCTET_STRING:
    case STAVIK_TYPE_ENCODED:
        return a.context == b.context &&
               SameBytes(a.u.octets.data, a.u.octets.length, b.u.octets.data, b.u.octets.length);
    case STAVIK_TYPE_BIT_STRING:
        // Nine bits compare (9 + 7) / 8 = 2 bytes. Unused bits of the last byte take part, and
        // Bits and BitsFromList leave them zero.
        return a.u.bits.bits_used == b.u.bits.bits_used &&
               std::memcmp(a.u.bits.bytes, b.u.bits.bytes, (a.u.bits.bits_used + 7u) / 8u) == 0;
    case STAVIK_TYPE_DATE:
    // Date and time both fill four bytes at the start of the union, so the date member serves for
    // either.
    case STAVIK_TYPE_TIME: return std::memcmp(&a.u.date, &b.u.date, 4) == 0;
    case STAVIK_TYPE_OBJECT_ID:
        return a.u.object_id.type == b.u.object_id.type && a.u.object_id.instance == b.u.object_id.instance;
    case STAVIK_TYPE_DATETIME: return std::memcmp(&a.u.datetime, &b.u.datetime, 8) == 0;
    default: break;
    }
    // Tags that are neither handled above nor lists are never equal. Equal counts are needed
    // before the loop indexes both lists.
    if (!stavik_is_list_type(a.tag) || a.u.list.count != b.u.list.count)
        return false;
    for (uint32_t i = 0; i < a.u.list.count; ++i)
        if (!EqualAt(a.u.list.elements[i], b.u.list.elements[i], depth + 1))
            return false;
    return true;
}

} // namespace

bool ValuesEqual(const BACnetData& a, const BACnetData& b) { return EqualAt(a, b, 0); }

} // namespace stavik
