// OPC UA settings of one server.  The values of the key
// "OpcUaServers\<server>" below the program key (server: the name or URL
// that the tags use) override the program key's values of the same name.
#pragma once

#include <optional>
#include <string>

namespace wt {

inline constexpr const char* kUaServersKey = "OpcUaServers";

// The server's subkey below the program key (its name escaped as registry::KeyNameFor does).
std::string UaServerSettingsKey(const std::string& server);

// The server's own value, else the program key's; nullopt when neither is set.
std::optional<std::string> ReadUaServerString(const std::string& server, const char* name);

// The server's own DWORD value only: a value that the program key cannot set for every server.
bool ReadUaServerSwitch(const std::string& server, const char* name);

} // namespace wt
