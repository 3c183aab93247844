// Readable text of a stack value, for display.
#pragma once

#include <optional>
#include <string>

#include "stavik.h"

namespace stavik::data {

// Empty optional when the value cannot be shown (EMPTY, unknown tag, damaged
// list).  Numbers use the C locale; lists are "{a,b}".
std::optional<std::string> ValueToText(const BACnetData& data);

}  // namespace stavik::data
