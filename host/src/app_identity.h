// Fixed names of the program as the system and the registry know it.
#pragma once

namespace app {

// The program's AppID in registry form; names its subkey of HKEY_CLASSES_ROOT\AppID
// and the single-instance socket.
inline constexpr const char* kAppIdText = "{6B1D3F2A-8C4E-4A57-9E21-3D5F7A9B0C14}";
inline constexpr const char* kAppIdKey = "AppID";
inline constexpr const char* kExeKey = "AppID\\PONTYX.EXE";
// Service name, display name, syslog identity and caption of service errors.
inline constexpr const char* kServiceName = "BACnet OPC Client";
inline constexpr const char* kUnitFileName = "bacnet-opc-client.service";
inline constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system";
// Registry value (program key, HKEY_LOCAL_MACHINE) holding the unit directory.
inline constexpr const char* kUnitDirectoryValue = "ServiceUnitDirectory";
// Registry value holding the system user of the service, and its default.
inline constexpr const char* kServiceUserValue = "ServiceUser";
inline constexpr const char* kDefaultServiceUser = "pontyx";
// The libraries beside the program in its directory (make install).
inline constexpr const char* kProgramLibraries[] = {"libkelvane.so", "libstavik.so", "libwtclient.so"};
// Uninstall key of the development kit that must not run beside the program.
inline constexpr const char* kKitUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{2F8A6C31-5D47-4B9E-A0C2-7E1B3D9F4A86}";

inline constexpr const char* kCaptionQuestion = "Halvorn OPC Client";
inline constexpr const char* kCaptionKit = "Halvorn BACnet OPC Client";

} // namespace app
