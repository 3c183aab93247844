/*
 * Parses the numbers typed into dialogs, words their range errors and measures text length in
 * UTF-8 characters.
 */
#include "portconfig/dialog_numbers.h"

#include <cstdio>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::optional<int32_t> ParseSignedDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const size_t digits = i;
    int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        // Testing after each digit keeps the int64 from overflowing, yet lets 2147483648 through
        // so that "-2147483648" can parse.
        if (value > (int64_t{1} << 31))
            return std::nullopt;
        ++i;
    }
    // Rejects blank text and a lone sign.
    if (i == digits)
        return std::nullopt;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i != text.size())
        return std::nullopt;
    if (negative)
        value = -value;
    // Catches "2147483648" without a minus sign.
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::string RangeMessage(const char* fieldText, int low, int high) {
    char text[512];
    std::snprintf(text, sizeof text, "%s Please select a number between %d and %d.", fieldText, low, high);
    return text;
}

size_t TextLength(std::string_view text) {
    size_t n = 0;
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so a two-byte "é" adds one.
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}
