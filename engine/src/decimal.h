// Decimal numbers as the C library's %d conversion reads them.
#pragma once

#include <cstdint>
#include <string_view>

// Leading blanks, an optional sign, then at least one digit; stops at the
// first other character.  Values beyond 32 bits are clamped.  False when no
// digit follows.
bool ScanDecimal(std::string_view text, int32_t& value);
