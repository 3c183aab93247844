/*
 * Splits tag names by their backslashes and builds connection keys. Parts are stored only after
 * the checks have passed.
 */
#include "opc/tag_name.h"

bool ParseTagName(std::string_view name, OpcTagName& out)
{
    constexpr auto npos = std::string_view::npos;
    if (name.empty() || name[0] != '\\')
        return false;
    size_t p1 = 0;
    if (name.size() >= 2 && name[1] == '\\') {
        p1 = name.find('\\', 2);
        if (p1 == npos || p1 <= 2)
            return false;
    }
    // In \\PLC1\Sim\A\B, p1 is 6 and p2 is 10, leaving item A\B; for a local name p1 stays 0.
    const size_t p2 = name.find('\\', p1 + 1);
    if (p2 == npos || p2 <= p1 + 1 || name.size() <= p2 + 1)
        return false;
    out.Machine = p1 ? std::string(name.substr(2, p1 - 2)) : std::string();
    out.Server = std::string(name.substr(p1 + 1, p2 - p1 - 1));
    out.Item = std::string(name.substr(p2 + 1));
    return true;
}

std::string ConnectionKey(std::string_view machine, std::string_view server)
{
    std::string key;
    key.reserve(machine.size() + server.size());
    key.append(machine);
    key.append(server);
    return key;
}
