/*
 * Turns the process arguments into a list of configuration options plus at most one registration
 * switch, and builds the help text. ParseConfigOptions walks the arguments once, looks each "--"
 * name up in the option table and passes any other word to MatchSwitchWord. It checks names and
 * the presence of values, not what the values mean. MatchLegacySwitch is a separate route that
 * searches one joined line, as JoinArguments produces.
 */
#include "command_line.h"

#include <strings.h>

#include <array>
#include <string_view>

namespace {

struct SwitchName {
    const char* text;
    LegacySwitch value;
};
// Names are compared whole, so "RegServer" does not match inside "UnregServer" and the order of
// the entries does not matter.
constexpr std::array<SwitchName, 3> kSwitches{{
    {"UnregServer", LegacySwitch::UnregServer},
    {"RegServer", LegacySwitch::RegServer},
    {"Service", LegacySwitch::Service},
}};

// For options with a value, valueName appears both in the help and in the error for a missing
// value; flags leave it empty. A new entry is parsed and listed in the help without further
// changes here.
struct OptionSpec {
    const char* name;
    bool takesValue;
    const char* valueName;
    const char* help;
};

// One table serves parsing and --help.
constexpr OptionSpec kOptions[] = {
    {"device-instance", true, "N", "device instance, 0 to 4194303"},
    {"device-name", true, "TEXT", "device object name, at most 100 characters"},
    {"apdu-timeout", true, "MS", "APDU timeout, 300 to 30000"},
    {"apdu-segment-timeout", true, "MS", "APDU segment timeout, 300 to 30000"},
    {"apdu-retries", true, "N", "APDU retries, 0 to 5"},
    {"device-password", true, "TEXT",
     "password of DeviceCommunicationControl and ReinitializeDevice, at most 20 characters (empty: none, and "
     "then both are refused from the network)"},
    {"port", true, "CONNECT", "a port connect string (repeat for several ports; replaces the port list)"},
    {"clear-ports", false, "", "remove every port (the device start adds the default BACnet/IP port)"},
    {"refresh-rate", true, "MS", "OPC refresh rate, 500 to 60000"},
    {"deadband", true, "PERCENT", "OPC deadband, 0 to 1000"},
    {"logging", true, "on|off", "the BACnet stack's log"},
    {"log-file", true, "PATH", "the BACnet stack's log file (its folder must exist)"},
    {"device-file", true, "PATH", "the device file (device and ports)"},
    {"objects-file", true, "PATH", "the objects file (the device's objects and their values)"},
    {"document", true, "PATH", "the tag document opened at every start"},
    {"opcua-security-mode", true, "MODE", "OPC UA message security: None, Sign or SignAndEncrypt"},
    {"opcua-pki-folder", true, "DIR", "OPC UA certificate folder (own certificate and key, trusted/ and rejected/ server certificates)"},
    {"opcua-user", true, "NAME", "OPC UA user name (empty: anonymous)"},
    {"opcua-password-file", true, "PATH", "file whose first line is the OPC UA password"},
    {"selection-machine", true, "NAME",
     "machine of the OPC server selection (Machine Name; empty: this machine)"},
    {"selection-server", true, "NAME", "OPC server of the OPC server selection (OPC Server Name)"},
    {"selection-remote", true, "on|off", "the OPC server selection takes the remote server (Remote Server)"},
    {"selection-force", true, "on|off", "the OPC server selection forces an OPC 1.0a connection"},
    {"com-port", true, "N=DEVICE",
     "the device of serial port N, 1 to 16 (empty DEVICE: /dev/ttyS(N-1)), e.g. 1=/dev/ttyUSB0"},
    {"opcua-trust-on-first-use", true, "on|off",
     "trust the first certificate seen for an OPC UA server (stored in the certificate folder's trusted/certs)"},
    {"opcua-server-setting", true, "SERVER:KEY=VALUE",
     "a setting of one OPC UA server (its name or URL), KEY security-mode, user, password-file or "
     "allow-clear-text-password (on|off); an empty VALUE falls back to the option above (repeat for more)"},
    {"mapping-rule", true, "RULE=TYPE[:ENABLE]", "store a mapping rule, e.g. FloatReadOnly=0:1"},
    {"auto-create", true, "SERVER", "create a tag for every item of SERVER with the stored rules and save the tag document"},
    {"machine", true, "NAME", "machine of the --auto-create server (default: this machine)"},
    {"operate-as-service", true, "on|off", "install or remove the systemd service"},
    {"service-unit-dir", true, "DIR", "directory of the systemd unit (default /etc/systemd/system)"},
    {"service-user", true, "NAME", "system user the service runs as (default pontyx)"},
    {"show-config", false, "", "print the device, ports, options and mapping rules"},
    {"list-tags", false, "", "start the gateway, print every tag with its object, state and value, and exit"},
    {"run", false, "", "after applying the options, run the gateway"},
    {"help", false, "", "this text"},
};

// The match is exact and case-sensitive, unlike the registration switches. The pointer refers to
// the static table, so it stays valid; null means an unknown name.
const OptionSpec* FindOption(std::string_view name) {
    for (const auto& spec : kOptions)
        if (name == spec.name)
            return &spec;
    return nullptr;
}

} // namespace

std::string JoinArguments(int argc, char** argv) {
    std::string line;
    // Starts at 1 to leave out the program name. Nothing is quoted, so an argument that contains
    // blanks can no longer be told from several arguments.
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}

LegacySwitch MatchSwitchWord(const std::string& word) {
    // A lone "-" or "/" has no name after it and is no switch.
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/'))
        return LegacySwitch::None;
    for (const auto& sw : kSwitches)
        if (strcasecmp(word.c_str() + 1, sw.text) == 0)
            return sw.value;
    return LegacySwitch::None;
}

LegacySwitch MatchLegacySwitch(const std::string& commandLine) {
    // Each marker is tried in turn, because paths contain them too. In "/tmp/a -RegServer" the
    // text after either slash matches nothing, and the text after the dash does. In "-Service x"
    // the compared text is "Service x", so there is no match.
    for (size_t pos = commandLine.find_first_of("-/"); pos != std::string::npos;
         pos = commandLine.find_first_of("-/", pos + 1)) {
        const char* rest = commandLine.c_str() + pos + 1;
        for (const auto& sw : kSwitches)
            if (strcasecmp(rest, sw.text) == 0)
                return sw.value;
    }
    return LegacySwitch::None;
}

// Stops at the first error. Options read before it remain in the result, so a caller must look at
// error before using them.
ParsedOptions ParseConfigOptions(int argc, char** argv) {
    ParsedOptions parsed;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.substr(0, 2) != "--") {
            const LegacySwitch sw = MatchSwitchWord(argv[i]);
            // A word that is no switch and a switch that is not last are both refused. argv[i + 1]
            // is read only in the second case, where a further argument is known to exist.
            if (sw == LegacySwitch::None || i + 1 != argc) {
                parsed.error = sw == LegacySwitch::None
                                   ? "Unexpected word on the command line: " + std::string(arg) + " (see --help)"
                                   : "The switch " + std::string(arg) +
                                         " must be the last item of the command line (it is followed by " +
                                         argv[i + 1] + ")";
                return parsed;
            }
            parsed.legacySwitch = sw;
            continue;
        }
        arg.remove_prefix(2);
        std::string_view name = arg, value;
        // Only the first "=" splits, so a value may contain more of them:
        // "--com-port=1=/dev/ttyUSB0" gives the name "com-port" and the value "1=/dev/ttyUSB0".
        const size_t eq = arg.find('=');
        const bool inlineValue = eq != std::string_view::npos;
        if (inlineValue) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const OptionSpec* spec = FindOption(name);
        if (!spec) {
            parsed.error = "Unknown option --" + std::string(name) + " (see --help)";
            return parsed;
        }
        // "--opcua-user=" passes as an empty value, which is different from a missing one; several
        // options give the empty value a meaning of its own.
        if (spec->takesValue && !inlineValue) {
            if (i + 1 >= argc) {
                parsed.error = "Option --" + std::string(name) + " needs a value (" + spec->valueName + ")";
                return parsed;
            }
            // The next argument is taken as it stands, even if it begins with "--": "--log-file
            // --run" makes "--run" the file name. Advancing i keeps the loop from reading it again
            // as an option.
            value = argv[++i];
        } else if (!spec->takesValue && inlineValue) {
            parsed.error = "Option --" + std::string(name) + " takes no value";
            return parsed;
        }
        // Help is only noted and parsing goes on, so a mistake later in the line still sets error.
        // Other options are kept in order and repeats are not merged, which options such as --port
        // need.
        if (name == "help")
            parsed.help = true;
        else
            parsed.options.push_back({std::string(name), std::string(value)});
    }
    return parsed;
}

std::string UsageText() {
    std::string text =
        "Usage: pontyx [options] [-RegServer | -UnregServer | -Service]\n"
        "\n"
        "Without options pontyx runs the gateway: the BACnet device, the tag document and the\n"
        "OPC connections. Without a display it runs in the foreground; Ctrl-C or SIGTERM stops it\n"
        "(the objects file is saved). Started by systemd (NOTIFY_SOCKET set) it runs as the service.\n"
        "\n"
        "Registration (the last item of the command line, any letter case, after - or /):\n"
        "  -RegServer    register the program (required once before the first start)\n"
        "  -UnregServer  remove the registration and the service\n"
        "  -Service      accepted for compatibility; changes nothing (see --operate-as-service)\n"
        "\n"
        "Configuration (written to the same files and registry values as the editors; the\n"
        "program exits after applying them unless --run is given):\n";
    // The help column starts after 32 characters. "  --port CONNECT" has 16 and gets 16 blanks. "
    // --opcua-server-setting SERVER:KEY=VALUE" has 41, so its help goes on the next line, indented
    // by 32. A left part of exactly 32 also wraps, as no blank would separate it from the help.
    for (const auto& spec : kOptions) {
        std::string left = std::string("  --") + spec.name;
        if (spec.takesValue)
            left += std::string(" ") + spec.valueName;
        if (left.size() < 32)
            left.append(32 - left.size(), ' ');
        else
            left += "\n" + std::string(32, ' ');
        text += left + spec.help + "\n";
    }
    text +=
        "\n"
        "Mapping rules: BooleanReadOnly, BooleanReadWrite, DwordReadOnly, DwordReadWrite,\n"
        "FloatReadOnly, FloatReadWrite, LongReadOnly, LongReadWrite, ShortReadOnly, ShortReadWrite,\n"
        "StringReadOnly, StringReadWrite, WordReadOnly, WordReadWrite; TYPE 0..5 (analog input,\n"
        "analog output, analog value, binary input, binary output, binary value), ENABLE 0 or 1.\n"
        "\n"
        "Files live in the program directory ($PONTYX_HOME, else the executable's directory).\n";
    return text;
}
