/*
 * Converts numbers, booleans, currency and dates to and from text without consulting the process
 * locale. Parsers trim blanks first, then must consume the whole remaining text, and they report
 * failure through their return value. Dates take two steps: civil year, month and day become a day
 * count from 1970 and back, and DateFromLinear and LinearFromDate translate between that
 * continuous count and the OLE form, whose negative values run differently. The only shared state
 * is a C locale object that ParseNumber creates on first need and keeps.
 */
#include "variant_text.h"

#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace variant_text {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds only ASCII letters, so other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

constexpr int64_t kDaysTo1970 = 25569; // 1899-12-30 .. 1970-01-01
// The accepted range is half open: -657434 is 0100-01-01, and 2958466 is 10000-01-01, the first
// day no longer allowed.
constexpr double kMinDate = -657434.0;
constexpr double kMaxDate = 2958466.0;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end. For 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306 and
    // doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down; yoe then
    // stays within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far before dividing by 365. Day 1460, the leap day closing
    // the fourth year, gives 1459 / 365 = 3; without the correction it would land in year 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// m must be 1..12, as it indexes the table unchecked.
unsigned DaysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads exactly `width` digits.
bool Digits(std::string_view& s, size_t width, unsigned& value) {
    if (s.size() < width)
        return false;
    value = 0;
    for (size_t k = 0; k < width; ++k) {
        if (!IsDigit(s[k]))
            return false;
        value = value * 10 + static_cast<unsigned>(s[k] - '0');
    }
    // Reached only when all digits matched, so a failed call leaves s where it was, though value
    // may hold a partial number.
    s.remove_prefix(width);
    return true;
}

bool Expect(std::string_view& s, char c) {
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

} // namespace

// Writes only the output that belongs to the returned kind; Overflow and Invalid leave all three
// untouched.
NumberText ParseNumber(std::string_view text, int64_t& i, uint64_t& u, double& d) {
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // The sign is already gone, so this turns away a second sign as well as "inf" and "nan", which
    // from_chars would accept.
    if (s.empty() || !(IsDigit(s.front()) || s.front() == '.'))
        return NumberText::Invalid;
    const char* begin = s.data();
    const char* end = s.data() + s.size();

    bool wholeNumber = true;
    for (char c : s)
        if (!IsDigit(c))
            wholeNumber = false;
    if (wholeNumber) {
        uint64_t magnitude = 0;
        const auto r = std::from_chars(begin, end, magnitude);
        if (r.ec == std::errc() && r.ptr == end) {
            if (!negative) {
                if (magnitude <= static_cast<uint64_t>(INT64_MAX)) {
                    i = static_cast<int64_t>(magnitude);
                    return NumberText::Signed;
                }
                u = magnitude;
                return NumberText::Unsigned;
            }
            // The negative side reaches one further than the positive. Subtracting in unsigned
            // arithmetic lets "-9223372036854775808" come out exact, while "-9223372036854775809"
            // goes on to become a Real.
            if (magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
                i = static_cast<int64_t>(0 - magnitude);
                return NumberText::Signed;
            }
        }
        // too large for 64 bits: fall through to a real number
    }
    double value = 0;
    const auto r = std::from_chars(begin, end, value, std::chars_format::general);
    // from_chars reports the same error for both extremes and leaves value unchanged, so strtod_l
    // decides: "1e400" gives infinity and Overflow, "1e-400" a Real near zero.
    if (r.ec == std::errc::result_out_of_range && r.ptr == end) {
        // Too small reads as (nearly) zero, too large is an overflow.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
        // strtod_l needs a terminating null, which a string_view does not promise.
        const std::string copy(begin, end);
        value = strtod_l(copy.c_str(), nullptr, c);
        if (std::isinf(value))
            return NumberText::Overflow;
        d = negative ? -value : value;
        return NumberText::Real;
    }
    if (r.ec != std::errc() || r.ptr != end)
        return NumberText::Invalid;
    d = negative ? -value : value;
    return NumberText::Real;
}

std::optional<bool> ParseBoolWord(std::string_view text) {
    const std::string_view s = Trim(text);
    if (EqualsNoCase(s, "true"))
        return true;
    if (EqualsNoCase(s, "false"))
        return false;
    return std::nullopt;
}

std::string FormatReal(double value, int digits) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    // to_chars writes no terminator, so the length comes from r.ptr.
    return std::string(buf, r.ptr);
}

std::string FormatCurrency(int64_t cy) {
    const bool negative = cy < 0;
    // Negating as unsigned keeps the lowest int64_t value defined.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(cy) : static_cast<uint64_t>(cy);
    // The sign is added by hand because the whole part may be zero: -5000 gives "-0.5".
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / 10000);
    unsigned fraction = static_cast<unsigned>(magnitude % 10000);
    if (fraction) {
        char buf[8];
        // Padding to four digits keeps the leading zeros: 10050 leaves fraction 50, ".0050", and
        // finally "1.005". The trimming loop stops before the point because fraction is not zero.
        std::snprintf(buf, sizeof buf, ".%04u", fraction);
        std::string f(buf);
        while (f.back() == '0')
            f.pop_back();
        text += f;
    }
    return text;
}

bool ParseDate(std::string_view text, double& date) {
    std::string_view s = Trim(text);
    unsigned year, month, day, hour = 0, minute = 0, second = 0;
    if (!Digits(s, 4, year) || !Expect(s, '-') || !Digits(s, 2, month) || !Expect(s, '-') || !Digits(s, 2, day))
        return false;
    // The month is tested first because DaysInMonth relies on it.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    double fraction = 0;
    if (!s.empty() && (s.front() == ' ' || s.front() == 'T')) {
        s.remove_prefix(1);
        if (!Digits(s, 2, hour) || !Expect(s, ':') || !Digits(s, 2, minute))
            return false;
        if (!s.empty() && s.front() == ':') {
            s.remove_prefix(1);
            if (!Digits(s, 2, second))
                return false;
            if (!s.empty() && s.front() == '.') {
                s.remove_prefix(1);
                double scale = 0.1;
                size_t count = 0;
                while (!s.empty() && IsDigit(s.front())) {
                    // Digits after the ninth are consumed but add nothing.
                    if (count++ < 9)
                        fraction += (s.front() - '0') * scale;
                    scale /= 10;
                    s.remove_prefix(1);
                }
                if (count == 0)
                    return false;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return false;
    }
    // "Z" is accepted even after a bare date and does not shift the time.
    if (!s.empty() && s.front() == 'Z')
        s.remove_prefix(1);
    if (!s.empty())
        return false;
    const double linear = static_cast<double>(DaysFromCivil(year, month, day) + kDaysTo1970) +
                          (hour * 3600.0 + minute * 60.0 + second + fraction) / 86400.0;
    const double result = DateFromLinear(linear);
    // Written as a negated range test so that NaN would fail too; date is set only after it
    // passes.
    if (!(result >= kMinDate && result < kMaxDate))
        return false;
    date = result;
    return true;
}

bool FormatDate(double date, std::string& text) {
    if (!(date >= kMinDate && date < kMaxDate))
        return false;
    // Rounding to whole milliseconds before splitting lets a carry run through seconds, minutes
    // and days, so no field can show 60.
    const int64_t ms = std::llround(LinearFromDate(date) * 86400000.0);
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    // Division truncates toward zero, so before 1899-12-30 the remainder can be negative;
    // borrowing a day makes it a time of day again.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days - kDaysTo1970, y, m, d);
    const auto msOfDay = static_cast<unsigned>(rest);
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(y), m, d,
                          msOfDay / 3600000, msOfDay / 60000 % 60, msOfDay / 1000 % 60);
    if (msOfDay % 1000)
        std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%03u", msOfDay % 1000);
    text = buf;
    return true;
}

double DateFromLinear(double linear) {
    const double day = std::floor(linear);
    const double time = linear - day;
    // 1899-12-29 06:00 is -0.75 on the continuous count: day -1 plus 0.25. The OLE form is -1 -
    // 0.25 = -1.25.
    return day < 0 && time > 0 ? day - time : linear;
}

double LinearFromDate(double date) {
    if (date >= 0)
        return date;
    // Reverses DateFromLinear: -1.25 splits into day -1 and time 0.25, giving -0.75. Values
    // between -1 and 0 fall on day 0, so -0.25 reads the same as 0.25.
    const double day = std::trunc(date);
    return day + (day - date);
}

} // namespace variant_text
