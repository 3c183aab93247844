/*
 * Renders a value as plain text. AppendValue picks the form by tag and AppendList calls it back
 * for nested elements, so one string collects the result from left to right. A failure deep inside
 * a list fails the whole conversion, and ValueToText drops the part already written. No result, as
 * for EMPTY, is therefore distinct from the empty text that an empty string value gives.
 */
#include "data/value_text.h"

#include <charconv>
#include <cstdio>

#include "data/value.h"

namespace stavik::data {

namespace {

template <typename T>
void AppendNumber(std::string& out, T number) {
    char buffer[64];
    // Floating-point numbers get the shortest digits that read back as the same number, whatever
    // the locale; 64 bytes hold the longest double.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

// Two digits, or "*" for an unspecified field.
void AppendField(std::string& out, unsigned value, unsigned any, int width) {
    if (value == any) {
        out += '*';
        return;
    }
    char buffer[16];
    // The width is a minimum: 7 gives "07", but 123 gives "123".
    std::snprintf(buffer, sizeof buffer, "%0*u", width, value);
    out += buffer;
}

// Year 124, month 3 and day 255 give 2024-03-*. Only 255 is special; other values outside the
// calendar print as numbers.
void AppendDate(std::string& out, const BACnetDate& date) {
    if (date.year_minus_1900 == 255) {
        out += '*';
    } else {
        AppendNumber(out, 1900u + date.year_minus_1900);
    }
    out += '-';
    AppendField(out, date.month, 255, 2);
    out += '-';
    AppendField(out, date.day, 255, 2);
}

// Fields 9, 5, 0, 7 give 09:05:00.07.
void AppendTime(std::string& out, const BACnetTime& time) {
    AppendField(out, time.hour, 255, 2);
    out += ':';
    AppendField(out, time.minute, 255, 2);
    out += ':';
    AppendField(out, time.second, 255, 2);
    out += '.';
    AppendField(out, time.hundredths, 255, 2);
}

void AppendHex(std::string& out, const BACnetOctets& octets) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (!octets.data) return;
    for (uint32_t i = 0; i < octets.length; ++i) {
        // High half first, so the bytes 0x0A 0xFF give 0AFF.
        out += kDigits[octets.data[i] >> 4];
        out += kDigits[octets.data[i] & 15];
    }
}

void AppendStringText(std::string& out, const BACnetCharacterString& string) {
    if (!string.data || string.length == 0) return;
    uint32_t length = string.length;
    // Drops one closing zero, which the length counts but which is not part of the text.
    if (string.data[length - 1] == '\0') --length;
    out.append(string.data, length);
}

bool AppendValue(std::string& out, const BACnetData& data, int depth);

bool AppendList(std::string& out, const BACnetList& list, int depth) {
    if (list.count && !list.elements) return false;
    out += '{';
    for (uint32_t i = 0; i < list.count; ++i) {
        if (i) out += ',';
        // An EMPTY element keeps its place as a gap, so 1, EMPTY, 3 gives {1,,3}. AppendValue has
        // no form for EMPTY and would fail the whole list.
        if (list.elements[i].tag == STAVIK_TYPE_EMPTY) continue;
        if (!AppendValue(out, list.elements[i], depth + 1)) return false;
    }
    out += '}';
    return true;
}

bool AppendValue(std::string& out, const BACnetData& data, int depth) {
    if (depth > kMaxValueDepth) return false;
    const auto& u = data.u;
    switch (data.tag) {
    case STAVIK_TYPE_NULL: out += "NULL"; return true;
    case STAVIK_TYPE_BOOLEAN: out += u.boolean ? "TRUE" : "FALSE"; return true;
    case STAVIK_TYPE_UNSIGNED: AppendNumber(out, u.unsigned_value); return true;
    case STAVIK_TYPE_SIGNED: AppendNumber(out, u.signed_value); return true;
    case STAVIK_TYPE_REAL: AppendNumber(out, u.real); return true;
    case STAVIK_TYPE_DOUBLE: AppendNumber(out, u.double_value); return true;
    case STAVIK_TYPE_CHARACTER_STRING: AppendStringText(out, u.string); return true;
    case STAVIK_TYPE_OCTET_STRING:
    case STAVIK_TYPE_ENCODED: AppendHex(out, u.octets); return true;
    case STAVIK_TYPE_ENUMERATED: AppendNumber(out, u.enumerated); return true;
    case STAVIK_TYPE_BIT_STRING: {
        const unsigned used = u.bits.bits_used > 120 ? 120 : u.bits.bits_used;
        out += '{';
        for (unsigned i = 0; i < used; ++i) {
            if (i) out += ',';
            // Bit 0 is the highest bit of the first byte: 0xA0 with 3 bits used gives
            // {TRUE,FALSE,TRUE}.
            out += (u.bits.bytes[i / 8] >> (7 - i % 8)) & 1 ? "TRUE" : "FALSE";
        }
        out += '}';
        return true;
    }
    case STAVIK_TYPE_DATE: AppendDate(out, u.date); return true;
    case STAVIK_TYPE_TIME: AppendTime(out, u.time); return true;
    case STAVIK_TYPE_OBJECT_ID:
        out += '(';
        AppendNumber(out, u.object_id.type);
        out += ',';
        AppendNumber(out, u.object_id.instance);
        out += ')';
        return true;
    case STAVIK_TYPE_DATETIME:
        AppendDate(out, u.datetime.date);
        out += ' ';
        AppendTime(out, u.datetime.time);
        return true;
    default:
        if (IsListType(data.tag)) return AppendList(out, u.list, depth);
        return false;
    }
}

}  // namespace

std::optional<std::string> ValueToText(const BACnetData& data) {
    if (data.tag == STAVIK_TYPE_EMPTY) return std::nullopt;
    std::string out;
    if (!AppendValue(out, data, 0)) return std::nullopt;
    return out;
}

}  // namespace stavik::data
