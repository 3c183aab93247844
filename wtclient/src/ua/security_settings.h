// Message security and trust of OPC UA connections, from the settings: the
// registry value "OpcUaSecurityMode" ("None", the default, "Sign" or
// "SignAndEncrypt") is the preferred mode of the endpoint, and may be set
// per server; "OpcUaPkiFolder" names the certificate folder (default: "pki"
// in the program directory); "OpcUaTrustOnFirstUse" (DWORD, default 0)
// trusts the first certificate seen for a server; the server's own
// "OpcUaAllowClearTextPassword" (DWORD) lets its password go unencrypted.
#pragma once

#include <optional>
#include <string>

#include "ua/client.h"

namespace wt::ua {

std::optional<MessageSecurityMode> ParseSecurityMode(const std::string& text);

// False (logged) when the mode is not one of the names above: the
// connection is then refused rather than made with less security.
bool LoadSecuritySettings(ClientConfig& config, const std::string& server);

} // namespace wt::ua
