// Numbers typed into the editors' fields, and their range message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// "[blanks][+|-]digits[blanks]" within 32 bits.
std::optional<int32_t> ParseSignedDecimal(std::string_view text);

// The range message of the editors: "%s Please select a number between %d and %d."
std::string RangeMessage(const char* fieldText, int low, int high);

// The characters of a UTF-8 text (the length limits of the editors' fields).
size_t TextLength(std::string_view text);
