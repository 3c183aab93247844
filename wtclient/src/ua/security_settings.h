// Message security of OPC UA connections, from the settings: the registry
// value "OpcUaSecurityMode" ("None", the default, "Sign" or
// "SignAndEncrypt") is the preferred mode of the endpoint; "OpcUaPkiFolder"
// names the folder of the application certificate (default: "pki" in the
// program directory).
#pragma once

#include <optional>
#include <string>

#include "ua/client.h"

namespace wt::ua {

std::optional<MessageSecurityMode> ParseSecurityMode(const std::string& text);

// False (logged) when the mode is not one of the names above: the
// connection is then refused rather than made with less security.
bool LoadSecuritySettings(ClientConfig& config);

} // namespace wt::ua
