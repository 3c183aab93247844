// Text forms of variant values in the C locale: numbers, booleans, dates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace variant_text {

enum class NumberText { Signed, Unsigned, Real, Overflow, Invalid };

// Decimal number with optional blanks around it, sign, fraction and
// exponent.  Whole numbers come back exact (Signed/Unsigned).
NumberText ParseNumber(std::string_view text, int64_t& i, uint64_t& u, double& d);
// "true"/"false" in any case, blanks around allowed.
std::optional<bool> ParseBoolWord(std::string_view text);
// Shortest form with at most `digits` significant digits.
std::string FormatReal(double value, int digits);
// Currency (value * 10000) with up to four decimals.
std::string FormatCurrency(int64_t cy);

// "YYYY-MM-DD", optionally followed by " " or "T" and "HH:MM[:SS[.fff]]"
// and an optional "Z".  Result is an OLE date (days since 1899-12-30).
bool ParseDate(std::string_view text, double& date);
// "YYYY-MM-DD HH:MM:SS" (".mmm" when there are milliseconds); false out of range.
bool FormatDate(double date, std::string& text);

// OLE dates before 1899-12-30 keep the time of day as a positive fraction;
// these map them to and from a continuous day count.
double DateFromLinear(double linear);
double LinearFromDate(double date);

} // namespace variant_text
