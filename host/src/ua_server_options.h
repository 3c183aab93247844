// OPC UA settings from the command line: the program key's values and a
// server's own ones (--opcua-server-setting SERVER:KEY=VALUE), written
// below "OpcUaServers\SERVER" with the same value names, which the client
// library prefers to the program key's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace setting_names {
inline constexpr const char* kUaSecurityMode = "OpcUaSecurityMode";
inline constexpr const char* kUaPkiFolder = "OpcUaPkiFolder";
inline constexpr const char* kUaUserName = "OpcUaUserName";
inline constexpr const char* kUaPasswordFile = "OpcUaPasswordFile";
inline constexpr const char* kUaTrustOnFirstUse = "OpcUaTrustOnFirstUse"; // DWORD
inline constexpr const char* kUaAllowClearText = "OpcUaAllowClearTextPassword"; // DWORD, per server only
} // namespace setting_names

// "None", "Sign" or "SignAndEncrypt" for a name in any case.
std::optional<std::string> UaSecurityModeName(const std::string& text);
// Empty when the password file can be read, else the message.
std::string UaPasswordFileProblem(const std::string& path);

struct UaServerSetting {
    std::string server;
    const char* valueName = nullptr;
    bool isSwitch = false;  // a DWORD 0 or 1
    std::string value;      // empty: the server's value is removed
};

// SERVER:KEY=VALUE, KEY one of security-mode, user, password-file,
// allow-clear-text-password; nullopt with the message in error.
std::optional<UaServerSetting> ParseUaServerSetting(const std::string& text, std::string& error);

// A registry result code.
int32_t WriteUaServerSetting(const UaServerSetting& setting);

// The OPC UA lines of --show-config (file paths, never a password).
std::string UaSettingsText();
