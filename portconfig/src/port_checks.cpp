// The checks of the port pages and of a connect string given whole.
#include "portconfig/port_checks.h"

#include "portconfig/dialog_numbers.h"
#include "portconfig/local_machine.h"
#include "platform/com_ports.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// Upper limit for the network number on all four pages; the lower limit is 1.
constexpr int kMaxNetwork = 65534;

template <typename... Args>
std::string Format(const char* format, Args... args) {
    // Longer messages are cut to 767 characters. The arguments pass through C varargs, so strings
    // must be given as c_str().
    char text[768];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The field name tells the caller which field failed; the checks of a whole connect string pass ""
// when no single field is to blame.
PortCheck Failed(const char* field, std::string message, const char* caption, bool shown = true) {
    return PortCheck{false, field, std::move(message), caption, shown};
}

// The fallback replaces a missing pair, not one that is present with another value.
std::string TextOf(std::string_view s, const char* key, const std::string& fallback) {
    const auto v = GetConnectValue(s, key);
    return v ? std::string(*v) : fallback;
}

int Clamp(int value, int low, int high) { return std::clamp(value, low, high); }

// One edit field that must hold a number within a range.
struct NumberField {
    const char* field;
    const char* text;
    const std::string* value;
    int low, high;
    // Written when the text parses and lies within low and high; otherwise left alone.
    int* out;
};

constexpr const char* kNetworkText = "The network number you have selected is invalid. ";
constexpr const char* kUdpPortText = "The UDP Port you have selected is invalid. ";

// Stops at the first bad field, so the order of the list decides which error the user sees. Fields
// before it have already been written to their out pointers, which is why callers point these at
// local variables and hand over the result at the end.
PortCheck CheckNumbers(std::initializer_list<NumberField> fields) {
    for (const NumberField& f : fields) {
        const auto n = ParseSignedDecimal(*f.value);
        if (!n || *n < f.low || *n > f.high)
            return Failed(f.field, RangeMessage(f.text, f.low, f.high), kValidationCaption);
        *f.out = *n;
    }
    return {};
}

struct TextField {
    const char* field;
    const char* label;
    const std::string* value;
};

// Lengths are counted in characters, not bytes, so accented text gets the same allowance as plain
// ASCII.
PortCheck CheckTextLengths(std::initializer_list<TextField> fields) {
    for (const TextField& f : fields)
        if (TextLength(*f.value) > static_cast<size_t>(kMaxPortTextLength))
            return Failed(f.field, Format("%s is longer than %d characters.", f.label, kMaxPortTextLength),
                          kValidationCaption, false);
    return {};
}

// MS/TP and PTP ports both occupy a serial port, so either kind can clash with the other.
bool IsSerialKind(PortType type) { return type == PortType::BacnetMstp || type == PortType::BacnetPtp; }

// Per other entry: the network number first, then the kind's own clash.
template <typename SameResource>
PortCheck CheckClashes(const std::vector<std::string_view>& others, int network, const char* resourceField,
                       const char* resourceMessage, SameResource sameResource) {
    for (std::string_view other : others) {
        if (other.empty())
            continue;
        // An entry without NETWORK reads as -1, which can't match because the callers have already
        // checked that network is at least 1.
        if (GetConnectInt(other, "NETWORK") == network)
            return Failed(port_field::kNetwork, "This Network Number is already in use!", kPortEditorCaption);
        // The callback decides what counts as the same resource: UDP port, adapter or serial port.
        if (sameResource(other))
            return Failed(resourceField, resourceMessage, kPortEditorCaption);
    }
    return {};
}

PortCheck CheckSerialDevice(int port) {
    if (ComPortExists(port))
        return {};
    return Failed(port_field::kSerialPort,
                  Format("Com %d (%s) does not exist on this machine!", port, ComPortDevice(port).c_str()),
                  kPortEditorCaption);
}

int SerialBaudRate(PortPageKind kind, int baudRate) {
    const auto& rates = BaudRates(kind);
    // A rate that the kind doesn't offer becomes 9600, which both lists contain: 76800 is kept for
    // MS/TP but turns into 9600 for PTP.
    return std::find(rates.begin(), rates.end(), baudRate) != rates.end() ? baudRate : 9600;
}

// Runs from cheap checks on the page itself to the comparison with other ports, and assigns *value
// last, so a failure leaves it unchanged. The BBMD address is checked here for its length alone;
// its form is left to CheckForeignDeviceAddress.
PortCheck CheckIpPage(const PortPageInput& in, const std::vector<std::string_view>& others, PortValue* value) {
    if (auto c = CheckTextLengths({{port_field::kName, "The name", &in.name},
                                   {port_field::kBbmdAddress, "The BBMD address", &in.bbmdAddress},
                                   {port_field::kSubnetMask, "The subnet mask", &in.subnetMask}});
        !c)
        return c;
    KelvaneIpPort port;
    // Time to live and BBMD port must be in range even when the port is not a foreign device.
    if (auto c = CheckNumbers({{port_field::kNetwork, kNetworkText, &in.network, 1, kMaxNetwork, &port.network},
                               {port_field::kUdpPort, kUdpPortText, &in.udpPort, kDefaultUdpPort, kMaxUdpPort,
                                &port.udpPort},
                               {port_field::kTimeToLive, kUdpPortText, &in.timeToLive, 30, 1800, &port.timeToLive},
                               {port_field::kBbmdPort, kUdpPortText, &in.bbmdPort, kDefaultUdpPort, kMaxUdpPort,
                                &port.bbmdPort}});
        !c)
        return c;
    // The address is cut to 99 bytes rather than rejected.
    port.ipAddress = in.ipAddress.substr(0, 99);
    if (!IsValidDottedAddress(in.subnetMask))
        return Failed(port_field::kSubnetMask,
                      "The Subnet Mask you have selected is invalid, please enter a subnet mask eg 255.0.0.0",
                      kPortEditorCaption);
    port.subnetMask = in.subnetMask;
    port.foreignDevice = in.foreignDevice;
    port.bbmdAddress = in.bbmdAddress;
    port.description = in.name;
    if (auto c = CheckClashes(others, port.network, port_field::kUdpPort, "The UDP Port Number is already in use!",
                              [&](std::string_view other) {
                                  // A BACnet/IP entry without UDPPORT counts as using the default
                                  // port, so it clashes with a page set to that default. Other
                                  // kinds of port are ignored here.
                                  return GetPortType(other) == PortType::BacnetIp &&
                                         GetConnectInt(other, "UDPPORT", kDefaultUdpPort) == port.udpPort;
                              });
        !c)
        return c;
    *value = port;
    return {};
}

PortCheck CheckEthernetPage(const PortPageInput& in, const std::vector<std::string_view>& others, PortValue* value) {
    if (auto c = CheckTextLengths({{port_field::kName, "The name", &in.name}}); !c)
        return c;
    KelvaneEthernetPort port;
    if (auto c = CheckNumbers({{port_field::kNetwork, kNetworkText, &in.network, 1, kMaxNetwork, &port.network}}); !c)
        return c;
    // A negative adapter means that none is chosen. Rejecting it here also keeps the clash test
    // below sound, since an entry without NIC reads as -1.
    if (in.adapter < 0)
        return Failed(port_field::kAdapter, "Invalid Nework Interface Adapter!", kPortEditorCaption);
    port.nic = in.adapter;
    port.description = in.name;
    if (auto c = CheckClashes(others, port.network, port_field::kAdapter, "The Network Interface Card is already in use!",
                              [&](std::string_view other) {
                                  return GetPortType(other) == PortType::BacnetEthernet &&
                                         GetConnectInt(other, "NIC") == port.nic;
                              });
        !c)
        return c;
    *value = port;
    return {};
}

// Serves both serial kinds. They share the network, serial port and baud rate handling, while the
// token-passing numbers are checked for MS/TP alone.
PortCheck CheckSerialPage(const PortPageInput& in, const std::vector<std::string_view>& others, PortValue* value) {
    if (auto c = CheckTextLengths({{port_field::kName, "The name", &in.name}}); !c)
        return c;
    // Locals collect the numbers because the result type depends on the kind and is not built
    // until every check has passed.
    int network = 0, mac = 0, maxMaster = 0, maxInfoFrames = 0;
    if (in.kind == PortPageKind::Mstp) {
        if (auto c = CheckNumbers(
                {{port_field::kNetwork, kNetworkText, &in.network, 1, kMaxNetwork, &network},
                 {port_field::kMacAddress, "The mac address you have selected is invalid. ", &in.macAddress, 0, 127,
                  &mac},
                 {port_field::kMaxMaster, "The max master number number you have selected is invalid. ",
                  &in.maxMaster, 1, 127, &maxMaster},
                 {port_field::kMaxInfoFrames, "The max info frames number you have selected is invalid. ",
                  &in.maxInfoFrames, 1, 50, &maxInfoFrames}});
            !c)
            return c;
    } else if (auto c = CheckNumbers({{port_field::kNetwork, kNetworkText, &in.network, 1, kMaxNetwork, &network}});
               !c) {
        return c;
    }
    const int serialPort = in.serialPort;
    // An unlisted rate is replaced without an error; a caller that wants it refused has to test it
    // beforehand, as CheckPortConnectString does.
    const int baudRate = SerialBaudRate(in.kind, in.baudRate);
    // A port that doesn't exist is reported before any clash over it.
    if (auto c = CheckSerialDevice(serialPort); !c)
        return c;
    if (auto c = CheckClashes(others, network, port_field::kSerialPort, "The Com Port is already in use!",
                              [&](std::string_view other) {
                                  // An MS/TP or PTP entry without PORT counts as using port 1.
                                  return IsSerialKind(GetPortType(other)) &&
                                         GetConnectInt(other, "PORT", 1) == serialPort;
                              });
        !c)
        return c;
    // The values are given by position and most are plain integers, so the compiler would not
    // notice two swapped ones; note that maxInfoFrames comes before maxMaster.
    if (in.kind == PortPageKind::Mstp)
        *value = KelvaneMstpPort{network, serialPort, baudRate, mac, maxInfoFrames, maxMaster, in.name};
    else
        *value = KelvanePtpPort{network, serialPort, baudRate, in.name};
    return {};
}

// ---------------------------------------------------------------------------
// A connect string given whole.

enum class KeyKind { Text, Number };

// The kind decides whether CheckPortConnectString requires the value to parse as a decimal number.
struct KeySpec {
    const char* key;
    KeyKind kind;
};

// Gives the complete set of keys accepted for a kind, so a key that is missing here makes the
// whole connect string fail. The tables are static, which keeps the returned reference valid after
// the call.
const std::vector<KeySpec>& KeysOf(PortPageKind kind) {
    static const std::vector<KeySpec> ip = {
        {"TYPE", KeyKind::Text},           {"NETWORK", KeyKind::Number},
        {"DESCRIPTION", KeyKind::Text},    {"UDPPORT", KeyKind::Number},
        {"IPADDRESS", KeyKind::Text},      {"SUBNETMASK", KeyKind::Text},
        {"ETH", KeyKind::Number},          {"BBMDMAXFOREIGNDEVICES", KeyKind::Number},
        {"FOREIGNDEVICEEXPIRYTIME", KeyKind::Number}, {"BBMDIPADDRESS", KeyKind::Text},
        {"BBMDPORTNO", KeyKind::Number}};
    static const std::vector<KeySpec> ethernet = {
        {"TYPE", KeyKind::Text}, {"NETWORK", KeyKind::Number}, {"DESCRIPTION", KeyKind::Text}, {"NIC", KeyKind::Number}};
    static const std::vector<KeySpec> ptp = {
        {"TYPE", KeyKind::Text},        {"NETWORK", KeyKind::Number},  {"DESCRIPTION", KeyKind::Text},
        {"PORT", KeyKind::Number},      {"BAUDRATE", KeyKind::Number}, {"DATABITS", KeyKind::Number},
        {"STOPBITS", KeyKind::Number},  {"HANDSHAKING", KeyKind::Number}};
    // Extends the PTP keys with the MS/TP ones. The ptp table must be declared first, because this
    // initialiser copies it.
    static const std::vector<KeySpec> mstp = [] {
        std::vector<KeySpec> keys = ptp;
        for (const char* key : {"TS", "MAX_MASTER", "MAX_INFO_FRAMES", "SLOT", "MIN_OCTETS", "NO_TOKEN", "POLL",
                                "REPLY_TIMEOUT", "RETRY_TOKEN", "USEAGE_DELAY", "USEAGE_TIMEOUT"})
            keys.push_back({key, KeyKind::Number});
        return keys;
    }();
    switch (kind) {
    case PortPageKind::BacnetIp: return ip;
    case PortPageKind::Ethernet: return ethernet;
    case PortPageKind::Mstp: return mstp;
    case PortPageKind::Ptp: return ptp;
    }
    // Reached just for a value outside the enumeration; each named kind returns above.
    return ip;
}

// Splits s into its pairs; a failed check names what is malformed.
PortCheck SplitPairs(std::string_view s, std::map<std::string, std::string, std::less<>>& pairs) {
    // For "TYPE=BACNETIP;NETWORK=5;" the first ";" is at 13, so pos moves to 14; the next is at
    // 23, so pos becomes 24, the length, and the loop ends. An empty string yields no pairs and
    // passes here, to fail later for want of a TYPE.
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t semi = s.find(';', pos);
        const std::string_view pair = s.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
        const size_t eq = pair.find('=');
        // Text left after the last ";" is an error, not a final pair. The view has no terminator
        // of its own, so the message prints it with an explicit length.
        if (semi == std::string_view::npos)
            return Failed("", Format("The pair \"%.*s\" does not end with \";\".", static_cast<int>(pair.size()),
                                     pair.data()),
                          kPortEditorCaption);
        // Refuses "NETWORK;", "=5;" and the empty pair in ";;". "KEY=;" passes with an empty
        // value.
        if (eq == std::string_view::npos || eq == 0)
            return Failed("", Format("The pair \"%.*s;\" is not KEY=value;.", static_cast<int>(pair.size()),
                                     pair.data()),
                          kPortEditorCaption);
        const std::string key(pair.substr(0, eq));
        // The first "=" separates key and value, so the value itself may contain more of them.
        const std::string value(pair.substr(eq + 1));
        // Keeps each part below the length limit shared with PairWriter. The message shows at most
        // 40 characters of the key, since the key may be the part that is too long.
        if (key.size() >= connect_string::kMaxPartLength || value.size() >= connect_string::kMaxPartLength)
            return Failed("", Format("The pair of key %.40s is 256 characters or longer.", key.c_str()),
                          kPortEditorCaption);
        // emplace leaves the first value in place and reports the repeat, so contradictory pairs
        // are refused instead of one winning silently.
        if (!pairs.emplace(key, value).second)
            return Failed("", Format("The key %s is given twice.", key.c_str()), kPortEditorCaption);
        pos = semi + 1;
    }
    return {};
}

// These names go into messages and differ from PageTitle, which spells the same kind "MSTP".
const char* CommandLineKindName(PortPageKind kind) {
    return kind == PortPageKind::BacnetIp ? "BACnet/IP" : kind == PortPageKind::Ethernet ? "Ethernet"
                                                      : kind == PortPageKind::Mstp   ? "MS/TP"
                                                                                     : "PTP";
}

// Joins the rates for a message; MS/TP gives "9600, 19200, 38400, 76800".
std::string BaudRateList(PortPageKind kind) {
    std::string text;
    for (int rate : BaudRates(kind))
        text += (text.empty() ? "" : ", ") + std::to_string(rate);
    return text;
}

} // namespace

// Types without a page, such as BACNETLON, give the same empty result as a missing or unknown
// TYPE.
std::optional<PortPageKind> PageKindOf(std::string_view s) {
    switch (GetPortType(s)) {
    case PortType::BacnetIp: return PortPageKind::BacnetIp;
    case PortType::BacnetEthernet: return PortPageKind::Ethernet;
    case PortType::BacnetMstp: return PortPageKind::Mstp;
    case PortType::BacnetPtp: return PortPageKind::Ptp;
    default: return std::nullopt;
    }
}

const char* PageTitle(PortPageKind kind) {
    switch (kind) {
    case PortPageKind::BacnetIp: return "BACnet/IP";
    case PortPageKind::Ethernet: return "Ethernet";
    case PortPageKind::Mstp: return "MSTP";
    case PortPageKind::Ptp: return "PTP";
    }
    return "";
}

// Each kind other than MS/TP gets the PTP list. Both lists must keep 9600, because SerialBaudRate
// falls back to it.
const std::vector<int>& BaudRates(PortPageKind kind) {
    static const std::vector<int> mstp = {9600, 19200, 38400, 76800};
    static const std::vector<int> ptp = {1200, 2400, 4800, 9600, 19200, 38400, 57600};
    return kind == PortPageKind::Mstp ? mstp : ptp;
}

// Fills a page from an existing connect string and repairs most bad numbers by clamping, so the
// page can open on a damaged string. CheckPortConnectString takes the opposite course and rejects
// them.
PortPageInput InitialPageInput(PortPageKind kind, std::string_view s) {
    PortPageInput in;
    in.kind = kind;
    in.name = TextOf(s, "DESCRIPTION", in.name);
    // A missing network reads as -1 and becomes 1, while 70000 becomes 65534.
    in.network = std::to_string(Clamp(GetConnectInt(s, "NETWORK"), 1, kMaxNetwork));
    // When the string belongs to another kind, the name and network carry over and the remaining
    // fields keep their defaults.
    if (PageKindOf(s) != kind)
        return in;
    switch (kind) {
    case PortPageKind::BacnetIp: {
        // The parser has already replaced UDP and BBMD ports outside their range, so both can be
        // shown as they are.
        const KelvaneIpPort ip = ParseKelvaneIpPort(s);
        in.foreignDevice = ip.foreignDevice;
        in.bbmdAddress = ip.bbmdAddress;
        in.bbmdPort = std::to_string(ip.bbmdPort);
        in.timeToLive = std::to_string(ip.timeToLive);
        in.ipAddress = ip.ipAddress;
        in.subnetMask = ip.subnetMask;
        in.udpPort = std::to_string(ip.udpPort);
        break;
    }
    case PortPageKind::Ethernet:
        // Stays -1 when the pair is missing, which CheckEthernetPage refuses until an adapter is
        // chosen.
        in.adapter = GetConnectInt(s, "NIC");
        break;
    case PortPageKind::Mstp:
        // Missing pairs read as -1 and rise to the lower limits: 0 for the MAC address, 1 for the
        // other two.
        in.macAddress = std::to_string(Clamp(GetConnectInt(s, "TS"), 0, 127));
        in.maxMaster = std::to_string(Clamp(GetConnectInt(s, "MAX_MASTER"), 1, 127));
        in.maxInfoFrames = std::to_string(Clamp(GetConnectInt(s, "MAX_INFO_FRAMES"), 1, 50));
        // An MS/TP page also has the serial port and baud rate that the PTP case fills in.
        [[fallthrough]];
    case PortPageKind::Ptp: {
        const int port = GetConnectInt(s, "PORT");
        // Everything outside 2 to kMaxComPort ends up as 1, including a missing PORT.
        in.serialPort = port >= 2 && port <= kMaxComPort ? port : 1;
        in.baudRate = SerialBaudRate(kind, GetConnectInt(s, "BAUDRATE"));
        break;
    }
    }
    return in;
}

bool IsValidDottedAddress(const std::string& text) {
    return text.find('.') != std::string::npos && inet_addr(text.c_str()) != INADDR_NONE;
}

PortCheck CheckPortPage(const PortPageInput& in, const std::vector<std::string_view>& others, PortValue* value) {
    // Gives the page checks somewhere to write when the caller passes null and wants just the
    // verdict.
    PortValue ignored;
    PortValue* out = value ? value : &ignored;
    switch (in.kind) {
    case PortPageKind::BacnetIp: return CheckIpPage(in, others, out);
    case PortPageKind::Ethernet: return CheckEthernetPage(in, others, out);
    case PortPageKind::Mstp:
    case PortPageKind::Ptp: return CheckSerialPage(in, others, out);
    }
    return {};
}

// Foreign device ports need a second step after CheckPortPage, which doesn't test the form of the
// BBMD address; CheckForeignDeviceAddress does that.
bool AsksForBbmdConfirmation(const PortPageInput& in) {
    return in.kind == PortPageKind::BacnetIp && in.foreignDevice;
}

PortCheck CheckForeignDeviceAddress(const PortPageInput& in) {
    if (IsValidDottedAddress(in.bbmdAddress))
        return {};
    return Failed(port_field::kBbmdAddress,
                  "The Foreign Device Address is invalid, please enter an address eg 192.168.0.4",
                  kPortEditorCaption);
}

// The views point into the entries' own text, so they stay usable as long as those strings are
// neither freed nor changed.
std::vector<std::string_view> OtherPorts(const StavikPortEntry* entries, std::string_view startingString) {
    std::vector<std::string_view> others;
    for (int i = 0; i < STAVIK_MAX_PORTS; ++i) {
        const char* text = entries[i].connect_string;
        // The port being edited is recognised by its text, so that it does not clash with itself.
        // Another entry with exactly the same text is left out as well.
        if (text && text[0] != '\0' && startingString != text)
            others.emplace_back(text);
    }
    return others;
}

std::optional<std::string> BuildPortString(const PortValue& value) {
    return std::visit(
        [](const auto& port) -> std::optional<std::string> {
            using T = std::decay_t<decltype(port)>;
            // The last branch takes whatever the earlier ones don't, so a new alternative in
            // PortValue needs its own branch before it.
            if constexpr (std::is_same_v<T, KelvaneIpPort>)
                return BuildKelvaneIpString(port);
            else if constexpr (std::is_same_v<T, KelvaneEthernetPort>)
                return BuildKelvaneEthernetString(port);
            else if constexpr (std::is_same_v<T, KelvaneMstpPort>)
                return BuildKelvaneMstpString(port);
            else
                return BuildKelvanePtpString(port);
        },
        value);
}

int WritePort(StavikPortEntry* entries, const PortValue& value) {
    const auto text = BuildPortString(value);
    // A port whose string can't be built gives -1 and leaves the entries untouched.
    return text ? StoreInFreePortEntry(entries, *text) : -1;
}

// Runs a whole connect string through the same checks as the dialog page: split it, find its kind,
// vet every key, fill a PortPageInput, check that and build the string anew. Where the page would
// repair or clamp a value, this fails instead, since nobody sees the correction. The first failure
// ends the check.
PortCheck CheckPortConnectString(std::string_view s, const std::vector<std::string_view>& others,
                                 std::string* written) {
    std::map<std::string, std::string, std::less<>> pairs;
    if (auto c = SplitPairs(s, pairs); !c)
        return c;
    const auto type = pairs.find("TYPE");
    const auto kind = PageKindOf(s);
    // A missing TYPE and one without a page share this message; the first shows an empty name.
    if (type == pairs.end() || !kind)
        return Failed("", Format("TYPE=%s is not a port kind the port editor writes (BACNETIP, BACNETETHERNET, "
                                 "BACNETMSTP, BACNETPTP).",
                                 type == pairs.end() ? "" : type->second.c_str()),
                      kPortEditorCaption);
    const auto& keys = KeysOf(*kind);
    for (const auto& pair : pairs) {
        const std::string& key = pair.first;
        const std::string& value = pair.second;
        // Keys are matched exactly and against the string's own kind, so NIC in a BACNETIP string
        // is reported as unknown.
        const auto spec = std::find_if(keys.begin(), keys.end(), [&](const KeySpec& k) { return key == k.key; });
        if (spec == keys.end())
            return Failed("", Format("Unknown key %s in a %s port.", key.c_str(), CommandLineKindName(*kind)),
                          kPortEditorCaption);
        // Covers numeric keys that are not used further down too, and lets number() below
        // dereference its parse without testing it.
        if (spec->kind == KeyKind::Number && !ParseSignedDecimal(value))
            return Failed("", Format("%s=%s is not a decimal number.", key.c_str(), value.c_str()),
                          kPortEditorCaption);
    }
    const auto text = [&](const char* key, const std::string& fallback) {
        const auto it = pairs.find(key);
        return it == pairs.end() ? fallback : it->second;
    };
    // Use it just for keys that KeysOf marks as Number: those have been parsed successfully above,
    // whereas a text key could leave the optional empty.
    const auto number = [&](const char* key, int fallback) {
        const auto it = pairs.find(key);
        return it == pairs.end() ? fallback : *ParseSignedDecimal(it->second);
    };

    PortPageInput in;
    in.kind = *kind;
    in.name = text("DESCRIPTION", "");
    // The fallback is the default of the page itself, so a missing pair behaves like an untouched
    // field.
    in.network = text("NETWORK", in.network);
    switch (*kind) {
    case PortPageKind::BacnetIp: {
        in.udpPort = text("UDPPORT", in.udpPort);
        in.ipAddress = text("IPADDRESS", "");
        // An empty address is allowed. A malformed one must be caught here, because CheckIpPage
        // stores the address without checking its form.
        if (!in.ipAddress.empty() && !IsValidDottedAddress(in.ipAddress))
            return Failed(port_field::kIpAddress,
                          Format("IPADDRESS=%s is not a dotted address.", in.ipAddress.c_str()), kPortEditorCaption);
        in.bbmdAddress = text("BBMDIPADDRESS", "");
        // Without a checkbox to read, a non-empty BBMD address is what makes the port a foreign
        // device.
        in.foreignDevice = !in.bbmdAddress.empty();
        in.bbmdPort = text("BBMDPORTNO", in.bbmdPort);
        // The same defaults as in ParseKelvaneIpPort: 60 for a foreign device, 120 otherwise.
        in.timeToLive = text("FOREIGNDEVICEEXPIRYTIME", in.foreignDevice ? "60" : "120");
        in.subnetMask = text("SUBNETMASK", "");
        if (in.subnetMask.empty())
            in.subnetMask = OfferedSubnetMask(LocalIpAddresses(), in.ipAddress);
        break;
    }
    case PortPageKind::Ethernet: {
        in.adapter = number("NIC", -1);
        // A negative position skips the adapter query, and CheckEthernetPage then reports it.
        if (in.adapter >= 0) {
            std::vector<LocalAdapter> adapters;
            std::string error;
            if (!LocalAdapters(adapters, error))
                return Failed(port_field::kAdapter, "Error while getting adapters : " + error, kPortEditorCaption);
            // Compares slot positions rather than list indexes, because LocalAdapters leaves out
            // some slots.
            if (std::none_of(adapters.begin(), adapters.end(),
                             [&](const LocalAdapter& a) { return a.position == in.adapter; }))
                return Failed(port_field::kAdapter,
                              Format("NIC=%d: this machine has no network adapter at that position.", in.adapter),
                              kPortEditorCaption);
        }
        break;
    }
    case PortPageKind::Mstp:
        in.macAddress = text("TS", in.macAddress);
        in.maxMaster = text("MAX_MASTER", in.maxMaster);
        in.maxInfoFrames = text("MAX_INFO_FRAMES", in.maxInfoFrames);
        // MS/TP goes on to the serial pairs it shares with PTP.
        [[fallthrough]];
    case PortPageKind::Ptp: {
        in.serialPort = number("PORT", 1);
        // Tested before CheckPortPage, which would look the number up as a device without checking
        // its range first.
        if (in.serialPort < 1 || in.serialPort > kMaxComPort)
            return Failed(port_field::kSerialPort,
                          RangeMessage("The serial port (PORT) you have selected is invalid. ", 1, kMaxComPort),
                          kValidationCaption);
        in.baudRate = number("BAUDRATE", 9600);
        const auto& rates = BaudRates(*kind);
        // Must happen here, because CheckSerialPage would turn an unlisted rate into 9600:
        // BAUDRATE=14400 fails instead of being changed.
        if (std::find(rates.begin(), rates.end(), in.baudRate) == rates.end())
            return Failed(port_field::kBaudRate,
                          Format("BAUDRATE=%d is not offered; use one of %s.", in.baudRate,
                                 BaudRateList(*kind).c_str()),
                          kPortEditorCaption);
        break;
    }
    }
    PortValue value;
    if (auto c = CheckPortPage(in, others, &value); !c)
        return c;
    // Completes the second step for foreign devices, as CheckPortPage has not looked at the form
    // of the BBMD address.
    if (AsksForBbmdConfirmation(in))
        if (auto c = CheckForeignDeviceAddress(in); !c)
            return c;
    const auto built = BuildPortString(value);
    if (!built)
        return Failed("", "The port's texts cannot be stored (a text holds \";\" or is too long).", kPortEditorCaption);
    // The caller receives the rebuilt string, not s, so defaults filled in above can appear in it.
    // It is left unchanged when any check fails, and null is accepted.
    if (written)
        *written = *built;
    return {};
}
