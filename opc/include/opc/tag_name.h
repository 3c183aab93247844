// Tag names: "\Server\Item" for a server on this machine, or
// "\\Machine\Server\Item" for a server on another machine.  Machine and
// server hold no backslash; the item is everything after the backslash that
// ends the server name and may hold backslashes itself.
#pragma once

#include <string>
#include <string_view>

struct OpcTagName {
    std::string Machine; // empty: this machine
    std::string Server;
    std::string Item;
};

// False when the name has neither form (nothing is stored in out then).
bool ParseTagName(std::string_view name, OpcTagName& out);

// Key of a connection: the machine name immediately followed by the server name.
std::string ConnectionKey(std::string_view machine, std::string_view server);
