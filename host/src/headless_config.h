// The headless configuration: device, ports and options set from the
// command line, written to the same device file and registry values as the
// editors, with the same validation and messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "engine/gateway/mapping_rules.h"
#include "service_module.h"
#include "ua_server_options.h"

// Registry values of the program key that only the command line and the
// window write.
namespace setting_names {
// OPC UA settings of the client library: ua_server_options.h.
// The OPC server selection of the window.
inline constexpr const char* kSelectionMachine = "MachineName";
inline constexpr const char* kSelectionServer = "ServerName";
inline constexpr const char* kSelectionRemote = "Remote";
inline constexpr const char* kSelectionForce = "Force";
} // namespace setting_names

struct ConfigPlan {
    // Device editor
    std::optional<int32_t> DeviceInstance, ApduTimeout, ApduSegmentTimeout, ApduRetries;
    std::optional<std::string> DeviceName;
    // Port editor: the new port list when PortsGiven
    bool PortsGiven = false;
    std::vector<std::string> Ports;
    // Options dialog
    std::optional<uint32_t> RefreshRate;
    std::optional<float> Deadband;
    std::optional<bool> Logging;
    std::optional<std::string> LogFile;
    std::optional<std::string> DevicePassword;
    std::optional<bool> OperateAsService;
    // Plain settings of the program key (device and objects file, OPC UA
    // security, server selection, serial devices), in command-line order:
    // value name, value.
    std::vector<std::pair<std::string, std::string>> Strings;
    std::vector<std::pair<std::string, uint32_t>> Dwords;
    std::vector<UaServerSetting> UaServerSettings; // in command-line order
    // Open command, mapping rules page, service unit directory
    std::optional<std::string> Document;
    std::vector<std::pair<size_t, MappingRule>> Rules;
    std::optional<std::string> UnitDirectory;
    // Automatic creation of a whole server
    std::optional<std::string> AutoCreateServer;
    std::string AutoCreateMachine;
    bool ShowConfig = false;
    bool ListTags = false;
    bool Run = false;

    bool Empty() const;
    bool ChangesDevice() const { return DeviceInstance || ApduTimeout || ApduSegmentTimeout || ApduRetries || DeviceName || PortsGiven; }
};

// Validates every option; on the first invalid one its message is shown
// and nothing is returned (nothing has been written).
std::optional<ConfigPlan> BuildConfigPlan(const std::vector<ConfigOption>& options);

// Writes the registry values of the plan (options, document, rules, unit
// directory, start mode).  0, or 1 when a value could not be written.
int ApplyRegistrySettings(const ConfigPlan& plan);

// Loads the device file, applies the device and port settings, saves it and
// records "DeviceFileName".  0, or 1 when the file could not be written.
int ApplyDeviceSettings(const ConfigPlan& plan);

// The current device, ports, options and mapping rules as text.
std::string ConfigurationText();

// What the ports of the device file need from the service sandbox.
DatalinkNeeds PortDatalinkNeeds();
