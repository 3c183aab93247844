// The device and port parts of the headless configuration: the device
// editor and the port editor of the device, run with the command line's
// values instead of a dialog.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "app_identity.h"
#include "bacnet/bacnet_server.h"
#include "bacnet/device_settings.h"
#include "engine/tag_document.h"
#include "engine/gateway/mapping_rules.h"
#include "engine/tag_record.h"
#include "headless_config.h"
#include "platform/com_ports.h"
#include "platform/registry.h"
#include "portconfig/connect_string_reader.h"
#include "service_module.h"

namespace {

// True for whatever stat can reach, a directory included; a failed stat gives false, whatever the
// reason.
bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Copies just the fields the plan holds; the others keep the value the device already has, so one
// option can be changed alone. Without a property block nothing is applied, the name and instance
// included.
void ApplyDeviceFields(const ConfigPlan& plan, CBACnetLocalDevice& device) {
    StavikPropertyBlock* block = device.Properties();
    if (!block)
        return;
    if (plan.DeviceInstance)
        device.SetDeviceInstance(*plan.DeviceInstance);
    // BuildConfigPlan admits 300 to 30000 for the two timeouts and 0 to 5 for the retries, so
    // these casts to unsigned never meet a negative number.
    if (plan.ApduTimeout)
        block->apdu_timeout = static_cast<uint32_t>(*plan.ApduTimeout);
    if (plan.ApduSegmentTimeout)
        block->apdu_segment_timeout = static_cast<uint32_t>(*plan.ApduSegmentTimeout);
    if (plan.ApduRetries)
        block->apdu_retries = static_cast<uint32_t>(*plan.ApduRetries);
    if (plan.DeviceName)
        device.ObjectName().Set(plan.DeviceName->c_str(), 0);
}

// The given ports take the place of the whole old list instead of being added to it. After
// --clear-ports alone the plan's list is empty, and so is the device's afterwards.
void ReplacePorts(const ConfigPlan& plan, CBACnetLocalDevice& device) {
    CSequenceOfCharacterString ports = device.PortConnectStrings();
    if (!ports.Get())
        return;
    // The old list has to go before the first Append, or its ports would stay in front of the new
    // ones; the initialization then makes it a character string list again.
    stavik_ClearBACnetDataType(ports.Get());
    stavik_initialize_data(ports.Get(), STAVIK_TYPE_LIST_CHARACTER_STRING);
    for (const std::string& port : plan.Ports)
        ports.Append(port.c_str());
}

// The empty default makes an absent value and one stored as empty text look alike: both show the
// fallback.
std::string TextOr(const char* name, const char* fallback) {
    const std::string value = device_settings::ReadString(name, "");
    return value.empty() ? fallback : value;
}

// An absent value reads as 0 and so shows as off.
std::string OnOff(const char* name) { return device_settings::ReadDword(name, 0) ? "on" : "off"; }

// The files, the OPC UA security, the server selection, the serial devices
// and the service user.
std::string SettingsText(const CBACnetServer& server) {
    std::string text = "Files\n  device file " + server.DeviceFilePath() + "\n  objects file " +
                       server.ObjectsFilePath() + "\n";
    text += UaSettingsText();
    text += "OPC server selection\n  machine " + TextOr(setting_names::kSelectionMachine, "(this machine)") +
            "\n  server " + TextOr(setting_names::kSelectionServer, "(none)") + "\n  remote " +
            OnOff(setting_names::kSelectionRemote) + ", force OPC 1.0a " + OnOff(setting_names::kSelectionForce) +
            "\n";
    text += "Serial ports\n";
    // Port numbers start at 1, hence the <=. Each number is listed, whether or not --com-port has
    // set a device for it.
    for (int n = 1; n <= kMaxComPort; ++n)
        text += "  " + std::to_string(n) + " " + ComPortDevice(n) + "\n";
    text += "Service user " + ServiceUser() + "\n";
    return text;
}

} // namespace

// Each part installs a callback as the editor, lets the server run its edit around it and takes
// the callback out again. The device fields go first, the ports second.
int ApplyDeviceSettings(const ConfigPlan& plan) {
    CBACnetServer server;
    // Taken before the first edit, because that edit can create the file and the callbacks need to
    // know how things stood at the start.
    const bool hadFile = FileExists(server.DeviceFilePath());
    bool changed = true;
    if (plan.DeviceInstance || plan.ApduTimeout || plan.ApduSegmentTimeout || plan.ApduRetries || plan.DeviceName) {
        SetStackDeviceEditor([&](CBACnetLocalDevice device) {
            // Defaults go in ahead of the plan's fields; the other way round they would overwrite
            // the values just given.
            if (!hadFile)
                CBACnetServer::ApplyDeviceDefaults(device);
            ApplyDeviceFields(plan, device);
            return 0;
        });
        // The edit stands left of && so that it runs whatever the earlier result was, while a
        // failure of either edit still sticks in changed.
        changed = server.EditDeviceSettings() && changed;
        // The callback holds references to locals of this function, so it must not stay installed
        // after the return.
        SetStackDeviceEditor(nullptr);
    }
    if (plan.PortsGiven) {
        SetStackPortsEditor([&](CBACnetLocalDevice device, bool) {
            // The file is looked for again because the device part may have just written it. With
            // no file and both --device-instance 1234 and --port given, hadFile is false but the
            // file now exists, so the defaults are skipped and 1234 survives.
            if (!hadFile && !FileExists(server.DeviceFilePath()))
                CBACnetServer::ApplyDeviceDefaults(device);
            ReplacePorts(plan, device);
            return 0;
        });
        changed = server.EditPortSettings() && changed;
        SetStackPortsEditor(nullptr);
    }
    // Reading the file back is the proof that it was written: a result that cannot be loaded
    // counts as a failure even when both edits reported success.
    CBACnetLocalDevice check;
    if (!changed || server.LoadDeviceFile(check) != 0) {
        std::fprintf(stderr, "Unable to write the device file %s\n", server.DeviceFilePath().c_str());
        return 1;
    }
    std::printf("Device file written: %s\n", server.DeviceFilePath().c_str());
    std::fflush(stdout);
    // The ports decide what the service's sandbox lets through.
    if (plan.PortsGiven && !RefreshServiceUnit())
        return 1;
    return 0;
}

std::string ConfigurationText() {
    CBACnetServer server;
    CBACnetLocalDevice device;
    const bool fromFile = server.LoadDeviceFile(device) == 0;
    // DeviceFileUnusable is asked after the load has failed; it tells a file that is there but
    // cannot be used from one that does not exist yet.
    const std::string source = fromFile ? server.DeviceFilePath()
                               : server.DeviceFileUnusable()
                                   ? "defaults: the device file " + server.DeviceFilePath() + " cannot be used, see above"
                                   : std::string("defaults: no device file yet");
    if (!fromFile)
        CBACnetServer::ApplyDeviceDefaults(device);
    std::string text;
    // One buffer serves the fixed-format lines, and snprintf cuts what exceeds 511 characters. The
    // ports are joined as std::string instead, since a connect string may have up to 2055.
    char line[512];
    const StavikPropertyBlock* block = device.Properties();
    std::snprintf(line, sizeof line, "Device (%s)\n  instance %d\n  name \"%s\"\n  APDU timeout %u, segment timeout %u, retries %u\n",
                  source.c_str(), device.DeviceInstance(),
                  device.ObjectName().Text(), block ? block->apdu_timeout : 0, block ? block->apdu_segment_timeout : 0,
                  block ? block->apdu_retries : 0);
    text += line;
    text += "Ports\n";
    CSequenceOfCharacterString ports = device.PortConnectStrings();
    const int count = ports.Count();
    if (count <= 0)
        text += "  (none: the start adds TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;...)\n";
    for (int i = 0; i < count; ++i)
        text += std::string("  ") + ports.Element(i).Text() + "\n";
    // The deadband is stored in thousandths of a percent: the default 100 times 0.001 shows as 0.1
    // %. Of the password the text tells just whether one is set.
    std::snprintf(line, sizeof line,
                  "Options\n  refresh rate %u ms\n  deadband %g %%\n  stack logging %s, log file %s\n"
                  "  device password %s\n  tag document %s\n  service %s (unit %s)\n",
                  device_settings::ReadDword("RefreshRate", 2000), device_settings::ReadDword("Deadband", 100) * 0.001,
                  device_settings::ReadDword(device_settings::kLogging, 0) ? "on" : "off", server.LogFilePath().c_str(),
                  device_settings::ReadString(device_settings::kDevicePassword, "").empty() ? "not set" : "set",
                  device_settings::ReadString(kTagDocumentRegistryValue, "(default OPC_Tags.csv)").c_str(),
                  IsServiceInstalled() ? "installed" : "not installed", ServiceUnitPath().c_str());
    text += line;
    text += SettingsText(server);
    text += "Mapping rules\n";
    const MappingRules rules = LoadMappingRules();
    for (size_t i = 0; i < kMappingRuleCount; ++i) {
        // The label table and the loaded rules share one index, so row i of both must mean the
        // same rule.
        std::snprintf(line, sizeof line, "  %-20s %-14s %s\n", MappingRuleTable()[i].Label,
                      ObjectTypeName(rules[i].ObjectType), rules[i].Enable ? "enabled" : "disabled");
        text += line;
    }
    return text;
}

// Each flag is an OR over the ports, so one matching port is enough. If the device file does not
// load, the needs are returned as constructed.
DatalinkNeeds PortDatalinkNeeds() {
    CBACnetServer server;
    CBACnetLocalDevice device;
    DatalinkNeeds needs;
    if (server.LoadDeviceFile(device) != 0)
        return needs;
    CSequenceOfCharacterString ports = device.PortConnectStrings();
    for (int i = 0; i < ports.Count(); ++i) {
        const char* text = ports.Element(i).Text();
        // The type must match exactly, upper case included: TYPE=BACNETMSTP sets serial,
        // TYPE=BACNETIP sets neither flag. A null text is read as an empty connect string.
        const auto type = connect_string::GetConnectValue(text ? text : "", "TYPE");
        needs.rawEthernet = needs.rawEthernet || (type && *type == "BACNETETHERNET");
        needs.serial = needs.serial || (type && (*type == "BACNETMSTP" || *type == "BACNETPTP"));
    }
    return needs;
}
