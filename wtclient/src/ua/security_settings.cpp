#include "ua/security_settings.h"

#include <array>
#include <strings.h>

#include "platform/log.h"
#include "platform/registry.h"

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

std::optional<MessageSecurityMode> ParseSecurityMode(const std::string& text) {
    if (text.empty())
        return MessageSecurityMode::None;
    for (const auto& m : kModeNames)
        if (strcasecmp(text.c_str(), m.name) == 0)
            return m.mode;
    return std::nullopt;
}

bool LoadSecuritySettings(ClientConfig& config) {
    RegistryString modeText(std::string(kProgramRegistryKey) + "OpcUaSecurityMode", "", true);
    RegistryString pkiFolder(std::string(kProgramRegistryKey) + "OpcUaPkiFolder", "", true);
    const std::string text = modeText.get();
    auto mode = ParseSecurityMode(text);
    if (!mode) {
        LogMessage(LogError, "OPC UA security mode '%s' unknown (None, Sign or SignAndEncrypt)", text.c_str());
        return false;
    }
    config.securityMode = *mode;
    config.pkiFolder = pkiFolder.get();
    return true;
}

} // namespace wt::ua
