/*
 * Looks up settings in the server's own registry key, with the program key as the fallback for
 * strings but not for switches.
 */
#include "ua_server_settings.h"

#include "platform/registry.h"

namespace wt {

std::string UaServerSettingsKey(const std::string& server) {
    // No separator is added after kProgramRegistryKey, so it must end with one.
    return std::string(kProgramRegistryKey) + kUaServersKey + "\\" + registry::KeyNameFor(server);
}

std::optional<std::string> ReadUaServerString(const std::string& server, const char* name) {
    if (!server.empty())
        if (auto own = registry::ReadString(RegistryRoot::LocalMachine, UaServerSettingsKey(server), name))
            return own;
    return registry::ReadString(RegistryRoot::LocalMachine, kProgramRegistryKey, name);
}

bool ReadUaServerSwitch(const std::string& server, const char* name) {
    return !server.empty() &&
           registry::ReadDword(RegistryRoot::LocalMachine, UaServerSettingsKey(server), name).value_or(0) != 0;
}

} // namespace wt
