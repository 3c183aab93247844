/*
 * Turns the text of settings into checked values and checks folder paths, keeping no state between
 * calls. Bad numbers and switch words come back as an empty optional, so the caller picks the
 * message to show.
 */
#include "settings_validation.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::optional<float> ParseDeadband(const std::string& input) {
    // Text past the 31st character is dropped before parsing, so it can neither change nor spoil
    // the number.
    const std::string text = input.substr(0, 31);
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    const char* begin = text.c_str() + i;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    // Zero must start with the digit 0: "0.0" passes, ".0" and "-0" do not. ERANGE covers numbers
    // too large or too small for a double.
    if (end == begin || (value == 0.0 && *begin != '0') || errno == ERANGE)
        return std::nullopt;
    for (const char* p = begin; p < end; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == '+' || *p == '-' || *p == 'e' || *p == 'E'))
            return std::nullopt; // hexadecimal, inf, nan

    while (*end && IsBlank(*end))
        ++end;
    if (*end != '\0' || !(value >= 0.0 && value <= 1000.0))
        return std::nullopt;
    return static_cast<float>(value);
}

std::string DeadbandMessage() {
    char text[256];
    std::snprintf(text, sizeof text, "%s Please select a number between %f and %f.", "The Deadband is invalid. ", 0.0,
                  1000.0);
    return text;
}

uint32_t DeadbandRegistryValue(float percent) {
    // 2.5 gives 2500. The nearest float to 0.29 lies just below it, so it gives 289.
    return static_cast<uint32_t>(static_cast<double>(percent) * 1000.0);
}

std::optional<bool> ParseSwitch(const std::string& text) {
    if (strcasecmp(text.c_str(), "on") == 0 || text == "1")
        return true;
    if (strcasecmp(text.c_str(), "off") == 0 || text == "0")
        return false;
    return std::nullopt;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string MissingFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    // "/a/b.txt" gives "/a"; "/b.txt" gives "/", since cutting at position 0 would leave an empty
    // name.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    return IsDirectory(folder) ? std::string() : folder;
}
