// Reader of port connect strings ("KEY=value;" pairs, first key TYPE).
// Header only, so that the stack, the configuration library and the program
// read the strings with one and the same code.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace connect_string {

constexpr size_t kMaxPartLength = 256; // key and value must be shorter

// The value of the first pair whose key equals key exactly; nullopt when the
// key is missing or a malformed pair comes before it.
inline std::optional<std::string_view> GetConnectValue(std::string_view s, std::string_view key) {
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t semi = s.find(';', pos);
        const size_t eq = s.find('=', pos);
        if (semi == std::string_view::npos || eq == std::string_view::npos || eq > semi)
            return std::nullopt;
        const std::string_view k = s.substr(pos, eq - pos);
        const std::string_view v = s.substr(eq + 1, semi - eq - 1);
        if (k.size() >= kMaxPartLength || v.size() >= kMaxPartLength)
            return std::nullopt;
        if (k == key)
            return v;
        if (semi + 1 >= s.size())
            return std::nullopt;
        pos = semi + 1;
    }
    return std::nullopt;
}

// Decimal text read like atoi (leading blanks, optional sign, digits up to
// the first other character, 0 without digits); values beyond int saturate.
inline int ParseConnectInt(std::string_view v) {
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || (v[i] >= '\t' && v[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-'))
        negative = v[i++] == '-';
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        if (n > 2147483648LL)
            n = 2147483648LL;
    }
    if (negative)
        n = -n;
    return n > 2147483647LL ? 2147483647 : static_cast<int>(n);
}

// atoi of the value, or fallback when missing.
inline int GetConnectInt(std::string_view s, std::string_view key, int fallback = -1) {
    const auto v = GetConnectValue(s, key);
    if (!v)
        return fallback;
    return ParseConnectInt(*v);
}

} // namespace connect_string
