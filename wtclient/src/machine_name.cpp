/*
 * Decides whether a name means this host by comparing it with fixed local names, then with the
 * system's host name, ignoring case.
 */
#include "machine_name.h"

#include <unistd.h>

#include <cctype>

namespace wt {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

bool IsLocalMachine(std::string_view machine)
{
    if (machine.empty() || machine == "." || machine == "127.0.0.1" || machine == "::1" ||
        EqualsIgnoreCase(machine, "localhost"))
        return true;
    char host[256] = {};
    // The last byte of the zeroed buffer is never offered, so the name stays terminated.
    if (gethostname(host, sizeof host - 1) != 0)
        return false;
    return EqualsIgnoreCase(machine, host);
}

} // namespace wt
