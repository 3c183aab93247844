/*
 * Fills the security part of a ClientConfig from the settings. The mode is parsed before anything
 * is stored, so an unknown name leaves the config unchanged. Certificate folder and first-use
 * trust are read from the program's key, the other two by server.
 */
#include "ua/security_settings.h"

#include <array>
#include <strings.h>

#include "platform/log.h"
#include "platform/registry.h"
#include "ua_server_settings.h"

namespace wt::ua {

namespace {
struct ModeName {
    const char* name;
    MessageSecurityMode mode;
};
constexpr std::array<ModeName, 3> kModeNames = {{{"None", MessageSecurityMode::None},
                                                 {"Sign", MessageSecurityMode::Sign},
                                                 {"SignAndEncrypt", MessageSecurityMode::SignAndEncrypt}}};
} // namespace

// Case does not matter: "sign" gives Sign. Empty text, which a missing value also turns into,
// means None, and nullopt is kept for unknown names.
std::optional<MessageSecurityMode> ParseSecurityMode(const std::string& text) {
    if (text.empty())
        return MessageSecurityMode::None;
    for (const auto& m : kModeNames)
        if (strcasecmp(text.c_str(), m.name) == 0)
            return m.mode;
    return std::nullopt;
}

bool LoadSecuritySettings(ClientConfig& config, const std::string& server) {
    const std::string text = ReadUaServerString(server, "OpcUaSecurityMode").value_or("");
    auto mode = ParseSecurityMode(text);
    if (!mode) {
        LogMessage(LogError, "OPC UA %s: security mode '%s' unknown (None, Sign or SignAndEncrypt)", server.c_str(),
                   text.c_str());
        return false;
    }
    config.securityMode = *mode;
    // An empty string stands for a folder that is not set; the default is not filled in here.
    config.pkiFolder = registry::ReadString(RegistryRoot::LocalMachine, kProgramRegistryKey, "OpcUaPkiFolder")
                           .value_or("");
    config.trustOnFirstUse =
        registry::ReadDword(RegistryRoot::LocalMachine, kProgramRegistryKey, "OpcUaTrustOnFirstUse").value_or(0) != 0;
    config.credentials.allowClearText = ReadUaServerSwitch(server, "OpcUaAllowClearTextPassword");
    return true;
}

} // namespace wt::ua
