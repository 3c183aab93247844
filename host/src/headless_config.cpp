/*
 * Turns command-line options into a checked plan and later writes that plan to the registry.
 * BuildConfigPlan finds a handler for each option by name; the handler either stores the value in
 * the ConfigPlan or shows a message through Refuse and fails. No setting is written during this
 * pass, so a bad option at the end of the line leaves the stored settings as they were.
 * ApplyRegistrySettings then writes what the plan holds, carrying on after a failed write and
 * reporting the first error. The device and port fields also go to the device file, which is a
 * separate step.
 */
#include "headless_config.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "app_identity.h"
#include "bacnet/device_settings.h"
#include "engine/tag_document.h"
#include "host_message.h"
#include "platform/com_ports.h"
#include "platform/registry.h"
#include "portconfig/port_checks.h"
#include "service_module.h"
#include "settings_validation.h"
#include "ua_server_options.h"

namespace {

// Caption of a message unless the caller passes another, as CheckPort does when the port check
// brings its own.
constexpr const char* kCaptionClient = "Halvorn OPC Client";
// Compared with size(), so it counts bytes: a name with non-ASCII UTF-8 letters reaches it with
// fewer characters. This limit and the two below are also spelled out in their messages and have
// to be changed there too.
constexpr size_t kMaxDeviceName = 100;
constexpr size_t kMaxConnectString = 2055;
constexpr size_t kMaxPorts = 128;

// Returns false in every case, so that a handler can show its message and fail in a single return
// statement.
bool Refuse(const std::string& text, const char* caption = kCaptionClient) {
    ShowHostMessage(text, caption);
    return false;
}

// Both bounds are allowed values. Text that is no number and a number out of range get the same
// message, and out is left as it was in both cases.
bool RangedInt(const std::string& value, const char* fieldText, int low, int high, std::optional<int32_t>& out) {
    const auto number = ParseSignedDecimal(value);
    if (!number || *number < low || *number > high)
        return Refuse(RangeMessage(fieldText, low, high));
    out = *number;
    return true;
}

// The optional keeps "off" apart from "not given": off stores false, while an option that was not
// used leaves it empty. The name serves the message alone.
bool SwitchValue(const std::string& name, const std::string& value, std::optional<bool>& out) {
    const auto on = ParseSwitch(value);
    if (!on)
        return Refuse("--" + name + " takes on or off");
    out = *on;
    return true;
}

// A connect string as the port editor checks it, against the ports given
// before it on the command line.
bool CheckPort(const std::string& port, const std::vector<std::string>& before) {
    // The number is the place the port would take: with two ports accepted before it, the message
    // says Port 3.
    const std::string where = "Port " + std::to_string(before.size() + 1) + " (" + port + "): ";
    if (port.size() > kMaxConnectString)
        return Refuse(where + "the connect string is longer than 2055 characters.");
    // These views point into the strings of before, so that list must not change while the check
    // runs; the caller adds the new port afterwards.
    const std::vector<std::string_view> others(before.begin(), before.end());
    const PortCheck check = CheckPortConnectString(port, others);
    // The caption is judged by its first character: an empty one selects the default, and the
    // pointer itself must not be null.
    return check ? true : Refuse(where + check.message, *check.caption ? check.caption : kCaptionClient);
}

// A value ending in =2:0 gives object type 2, disabled; =2 alone gives type 2, enabled, because
// the enable flag starts as 1.
bool ParseRule(const std::string& value, ConfigPlan& plan) {
    const size_t eq = value.find('=');
    const auto index = RuleIndexByName(value.substr(0, eq));
    // Without an equals sign the name lookup above has simply taken the whole text. The test must
    // come before the next substr, where npos + 1 would wrap to 0 and pass the whole text off as
    // the type.
    if (eq == std::string::npos || !index)
        return Refuse("--mapping-rule takes RULE=TYPE[:ENABLE], RULE one of the names in --help");
    const std::string spec = value.substr(eq + 1);
    const size_t colon = spec.find(':');
    // With no colon, substr runs to the end, so the whole rest is the type.
    const auto type = ParseSignedDecimal(spec.substr(0, colon));
    if (!type || *type < 0 || *type > 5)
        return Refuse(RangeMessage("The object type of the mapping rule is invalid. ", 0, 5));
    MappingRule rule{1, *type};
    if (colon != std::string::npos) {
        const auto enable = ParseSignedDecimal(spec.substr(colon + 1));
        if (!enable || *enable < 0 || *enable > 1)
            return Refuse(RangeMessage("The enable flag of the mapping rule is invalid. ", 0, 1));
        rule.Enable = static_cast<uint32_t>(*enable);
    }
    // Naming a rule twice adds two entries; they are applied in order, so the later one wins.
    plan.Rules.emplace_back(*index, rule);
    return true;
}

using OptionHandler = std::function<bool(const std::string& value, ConfigPlan& plan)>;

// A file path stored as it is given; its folder must exist.
OptionHandler PathSetting(const char* valueName) {
    // The lambda keeps the pointer and not a copy of the name, so the name must live as long as
    // the handler table, as a string constant does.
    return [valueName](const std::string& v, ConfigPlan& p) {
        if (v.empty())
            return Refuse(std::string("A path is needed for ") + valueName);
        // The folder alone is checked; the file itself need not exist yet.
        if (const std::string missing = MissingFolderOf(v); !missing.empty())
            return Refuse("The folder " + missing + " of " + v + " does not exist.");
        p.Strings.emplace_back(valueName, v);
        return true;
    };
}

// An on/off setting stored as 1 or 0.
OptionHandler SwitchSetting(const char* option, const char* valueName) {
    // Two names are needed: option appears in the message, valueName is the registry value.
    return [option, valueName](const std::string& v, ConfigPlan& p) {
        std::optional<bool> on;
        if (!SwitchValue(option, v, on))
            return false;
        p.Dwords.emplace_back(valueName, *on ? 1u : 0u);
        return true;
    };
}

// Takes any text, the empty one included; ConfigurationText shows an empty machine or server
// selection as its fallback text.
OptionHandler TextSetting(const char* valueName) {
    return [valueName](const std::string& v, ConfigPlan& p) {
        p.Strings.emplace_back(valueName, v);
        return true;
    };
}

// N=DEVICE: the device of serial port N; an empty device restores /dev/ttyS(N-1).
bool ParseComPort(const std::string& value, ConfigPlan& p) {
    // For 1=/dev/ttyUSB0 the number is 1 and the device /dev/ttyUSB0, stored under the name
    // ComPort1.
    const size_t eq = value.find('=');
    const auto number = ParseSignedDecimal(value.substr(0, eq));
    if (eq == std::string::npos || !number)
        return Refuse("--com-port takes N=DEVICE, e.g. 1=/dev/ttyUSB0");
    if (*number < 1 || *number > kMaxComPort)
        return Refuse(RangeMessage("The serial port number is invalid. ", 1, kMaxComPort));
    const std::string device = value.substr(eq + 1);
    // The empty device has to pass here because it is the request to restore the default; a
    // relative path is refused.
    if (!device.empty() && device[0] != '/')
        return Refuse("The device of serial port " + std::to_string(*number) + " must be an absolute path (" +
                      device + ")");
    p.Strings.emplace_back("ComPort" + std::to_string(*number), device);
    return true;
}

// The table is built once, on the first call, and shared from then on. Each handler returns true
// after recording its option, or false after a message was shown; options that are mere flags
// ignore the value.
const std::map<std::string, OptionHandler>& Handlers() {
    static const std::map<std::string, OptionHandler> handlers{
        {"device-instance",
         [](const std::string& v, ConfigPlan& p) {
             // 4194303 is 2^22 - 1, the largest number that fits the 22 bits of a BACnet object
             // instance.
             return RangedInt(v, "The Device ID (Instance) you have selected is invalid. ", 0, 4194303,
                              p.DeviceInstance);
         }},
        {"device-name",
         [](const std::string& v, ConfigPlan& p) {
             if (v.size() > kMaxDeviceName)
                 return Refuse("The device name is longer than 100 characters.");
             p.DeviceName = v;
             return true;
         }},
        {"apdu-timeout",
         [](const std::string& v, ConfigPlan& p) {
             return RangedInt(v, "The APDU Timeout you have selected is invalid. ", 300, 30000, p.ApduTimeout);
         }},
        {"apdu-segment-timeout",
         [](const std::string& v, ConfigPlan& p) {
             return RangedInt(v, "The APDU Segment Timeout you have selected is invalid. ", 300, 30000,
                              p.ApduSegmentTimeout);
         }},
        {"apdu-retries",
         [](const std::string& v, ConfigPlan& p) {
             return RangedInt(v, "The APDU retries you have selected is invalid. ", 0, 5, p.ApduRetries);
         }},
        {"device-password",
         [](const std::string& v, ConfigPlan& p) {
             // The message names 20 characters itself and must follow kMaxDevicePassword. An empty
             // password is accepted and shows as "not set" in ConfigurationText.
             if (v.size() > device_settings::kMaxDevicePassword)
                 return Refuse("The device password is longer than 20 characters.");
             p.DevicePassword = v;
             return true;
         }},
        {"port",
         [](const std::string& v, ConfigPlan& p) {
             // Counts the ports collected since the last --clear-ports; with 128 of them the next
             // is refused before its text is examined.
             if (p.Ports.size() >= kMaxPorts)
                 return Refuse("At most 128 ports can be configured.");
             // The port joins the list after its check, otherwise it would be compared with
             // itself.
             if (!CheckPort(v, p.Ports))
                 return false;
             p.PortsGiven = true;
             p.Ports.push_back(v);
             return true;
         }},
        {"clear-ports",
         [](const std::string&, ConfigPlan& p) {
             // Also drops the ports given before it: --port A --clear-ports --port B leaves B
             // alone. PortsGiven with an empty list is what makes the device lose its ports.
             p.PortsGiven = true;
             p.Ports.clear();
             return true;
         }},
        {"refresh-rate",
         [](const std::string& v, ConfigPlan& p) {
             // RangedInt fills a signed value while the plan keeps an unsigned one; within 500 to
             // 60000 the conversion cannot change the number.
             std::optional<int32_t> rate;
             if (!RangedInt(v, "The Refresh Rate is invalid. ", 500, 60000, rate))
                 return false;
             p.RefreshRate = static_cast<uint32_t>(*rate);
             return true;
         }},
        {"deadband",
         [](const std::string& v, ConfigPlan& p) {
             // An empty result is the sign of a bad value, so no range test follows here.
             p.Deadband = ParseDeadband(v);
             return p.Deadband ? true : Refuse(RangeMessage("The Deadband is invalid. ", 0, 1000));
         }},
        {"logging", [](const std::string& v, ConfigPlan& p) { return SwitchValue("logging", v, p.Logging); }},
        {"log-file",
         [](const std::string& v, ConfigPlan& p) {
             if (v.empty())
                 return Refuse("--log-file needs a path");
             if (const std::string missing = MissingFolderOf(v); !missing.empty())
                 return Refuse("The folder " + missing + " of the log file does not exist.");
             p.LogFile = v;
             return true;
         }},
        {"device-file", PathSetting(device_settings::kDeviceFileName)},
        {"objects-file", PathSetting(device_settings::kObjectsFileName)},
        {"opcua-security-mode",
         [](const std::string& v, ConfigPlan& p) {
             // The name returned by the lookup is stored, not the text as typed.
             const auto mode = UaSecurityModeName(v);
             if (!mode)
                 return Refuse("--opcua-security-mode takes None, Sign or SignAndEncrypt");
             p.Strings.emplace_back(setting_names::kUaSecurityMode, *mode);
             return true;
         }},
        {"opcua-pki-folder",
         [](const std::string& v, ConfigPlan& p) {
             // Unlike the file paths, an empty folder is accepted and stored; any other value must
             // be an existing directory.
             if (!v.empty() && !IsDirectory(v))
                 return Refuse("The OPC UA certificate folder " + v + " does not exist.");
             p.Strings.emplace_back(setting_names::kUaPkiFolder, v);
             return true;
         }},
        {"opcua-user", TextSetting(setting_names::kUaUserName)},
        {"opcua-password-file",
         [](const std::string& v, ConfigPlan& p) {
             // An empty string means no problem; otherwise it is the message to show. The plan
             // keeps the path of the file, not the password in it.
             if (const std::string problem = UaPasswordFileProblem(v); !problem.empty())
                 return Refuse(problem);
             p.Strings.emplace_back(setting_names::kUaPasswordFile, v);
             return true;
         }},
        {"opcua-trust-on-first-use", SwitchSetting("opcua-trust-on-first-use", setting_names::kUaTrustOnFirstUse)},
        {"opcua-server-setting",
         [](const std::string& v, ConfigPlan& p) {
             std::string error;
             auto setting = ParseUaServerSetting(v, error);
             if (!setting)
                 return Refuse(error);
             p.UaServerSettings.push_back(std::move(*setting));
             return true;
         }},
        {"selection-machine", TextSetting(setting_names::kSelectionMachine)},
        {"selection-server", TextSetting(setting_names::kSelectionServer)},
        {"selection-remote", SwitchSetting("selection-remote", setting_names::kSelectionRemote)},
        {"selection-force", SwitchSetting("selection-force", setting_names::kSelectionForce)},
        {"com-port", [](const std::string& v, ConfigPlan& p) { return ParseComPort(v, p); }},
        {"document",
         [](const std::string& v, ConfigPlan& p) {
             if (v.empty())
                 return Refuse("--document needs a path");
             p.Document = v;
             return true;
         }},
        {"mapping-rule", [](const std::string& v, ConfigPlan& p) { return ParseRule(v, p); }},
        {"auto-create",
         [](const std::string& v, ConfigPlan& p) {
             p.AutoCreateServer = v;
             return true;
         }},
        {"machine",
         [](const std::string& v, ConfigPlan& p) {
             // Whether --auto-create is present cannot be judged here, since it may still follow;
             // BuildConfigPlan checks that at the end.
             p.AutoCreateMachine = v;
             return true;
         }},
        {"operate-as-service",
         [](const std::string& v, ConfigPlan& p) { return SwitchValue("operate-as-service", v, p.OperateAsService); }},
        {"service-unit-dir",
         [](const std::string& v, ConfigPlan& p) {
             if (v.empty() || v[0] != '/')
                 return Refuse("--service-unit-dir needs an absolute directory");
             p.UnitDirectory = v;
             return true;
         }},
        {"service-user",
         [](const std::string& v, ConfigPlan& p) {
             // getpwnam asks the system's user database, so accounts from a directory service can
             // count as well as those in /etc/passwd.
             if (v.empty() || !getpwnam(v.c_str()))
                 return Refuse("The user " + v + " does not exist.");
             p.Strings.emplace_back(app::kServiceUserValue, v);
             return true;
         }},
        {"show-config",
         [](const std::string&, ConfigPlan& p) {
             p.ShowConfig = true;
             return true;
         }},
        {"list-tags",
         [](const std::string&, ConfigPlan& p) {
             p.ListTags = true;
             return true;
         }},
        {"run",
         [](const std::string&, ConfigPlan& p) {
             p.Run = true;
             return true;
         }},
    };
    return handlers;
}

} // namespace

// Tests presence and not value, so --logging off makes the plan non-empty. Run is left out: --run
// alone is still an empty plan. AutoCreateMachine needs no test, as BuildConfigPlan refuses it
// without AutoCreateServer. A new field that asks for work has to be added here.
bool ConfigPlan::Empty() const {
    return !ChangesDevice() && !RefreshRate && !Deadband && !Logging && !LogFile && !DevicePassword &&
           !OperateAsService && !Document && Rules.empty() && !UnitDirectory && !AutoCreateServer && !ShowConfig &&
           !ListTags && Strings.empty() && Dwords.empty() && UaServerSettings.empty();
}

std::optional<ConfigPlan> BuildConfigPlan(const std::vector<ConfigOption>& options) {
    ConfigPlan plan;
    for (const auto& option : options) {
        const auto handler = Handlers().find(option.name);
        // The test for end() must stay first, since there is no handler to call for an unknown
        // name.
        if (handler == Handlers().end() || !handler->second(option.value, plan))
            return std::nullopt;
    }
    // Done after the loop so that --machine and --auto-create may come in either order.
    if (!plan.AutoCreateMachine.empty() && !plan.AutoCreateServer) {
        Refuse("--machine belongs to --auto-create");
        return std::nullopt;
    }
    return plan;
}

// Writes are not undone: when one fails, the values before and after it stay written and the
// result is 1.
int ApplyRegistrySettings(const ConfigPlan& plan) {
    int32_t failed = 0;
    // Keeps the first error and lets the later writes go on: results 0, 5, 2 leave 5, the number
    // shown at the end.
    const auto keep = [&failed](int32_t result) { failed = failed ? failed : result; };
    if (plan.UnitDirectory)
        keep(device_settings::WriteString(app::kUnitDirectoryValue, *plan.UnitDirectory));
    if (plan.Logging)
        keep(device_settings::WriteDword(device_settings::kLogging, *plan.Logging ? 1 : 0, 0));
    if (plan.LogFile)
        keep(device_settings::WriteString(device_settings::kLogFileName, *plan.LogFile));
    if (plan.DevicePassword)
        keep(device_settings::WriteString(device_settings::kDevicePassword, *plan.DevicePassword));
    // The last argument is the same number ConfigurationText falls back on when it reads the
    // value: 2000 here, 100 for the deadband, 0 for logging. Keep the two in step.
    if (plan.RefreshRate)
        keep(device_settings::WriteDword("RefreshRate", *plan.RefreshRate, 2000));
    if (plan.Deadband)
        keep(device_settings::WriteDword("Deadband", DeadbandRegistryValue(*plan.Deadband), 100));
    if (plan.Document)
        keep(device_settings::WriteString(kTagDocumentRegistryValue, *plan.Document));
    // Written in command-line order, so a name given twice ends with the later value: after
    // 1=/dev/ttyUSB0 and 1=/dev/ttyS4, ComPort1 holds /dev/ttyS4.
    for (const auto& [name, text] : plan.Strings)
        keep(device_settings::WriteString(name.c_str(), text));
    for (const auto& [name, value] : plan.Dwords)
        keep(device_settings::WriteDword(name.c_str(), value, 0));
    for (const auto& setting : plan.UaServerSettings)
        keep(WriteUaServerSetting(setting));
    // The start defaults follow the device file, so that a device that has to
    // fall back on them is still the device the user configured.
    if (plan.DeviceInstance)
        keep(device_settings::WriteDword(device_settings::kDeviceId, static_cast<uint32_t>(*plan.DeviceInstance), 0));
    if (plan.DeviceName)
        keep(device_settings::WriteString(device_settings::kObjectName, *plan.DeviceName));
    if (plan.ApduTimeout)
        keep(device_settings::WriteDword(device_settings::kApduTimeout, static_cast<uint32_t>(*plan.ApduTimeout), 2000));
    if (plan.ApduSegmentTimeout)
        keep(device_settings::WriteDword(device_settings::kApduSegmentTimeout,
                                         static_cast<uint32_t>(*plan.ApduSegmentTimeout), 2000));
    if (plan.ApduRetries)
        keep(device_settings::WriteDword(device_settings::kApduRetries, static_cast<uint32_t>(*plan.ApduRetries), 3));
    // SaveMappingRules takes the full set, so the stored rules are loaded first and just the named
    // ones replaced; the others keep their setting.
    if (!plan.Rules.empty()) {
        MappingRules rules = LoadMappingRules();
        for (const auto& [index, rule] : plan.Rules)
            rules[index] = rule;
        SaveMappingRules(rules);
    }
    if (plan.OperateAsService) {
        if (*plan.OperateAsService)
            ShowHostMessage("You will need to shutdown the application and start the service from the control panel!",
                            kCaptionClient,
                            std::string("Stop this gateway and start the service with: systemctl start ") +
                                app::kUnitFileName);
        // Comes after the unit directory and the service user have been stored, so the
        // registration runs with the new values in place.
        keep(RegisterServer(false, *plan.OperateAsService));
        // Compares the actual state with the one asked for: a mismatch counts as error 1 even if
        // the registration returned 0. An earlier error keeps its own number.
        if (*plan.OperateAsService != IsServiceInstalled())
            keep(1);
    }
    if (failed) {
        std::fprintf(stderr, "Unable to write the settings (registry error %d)\n", failed);
        return 1;
    }
    return 0;
}
