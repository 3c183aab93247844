// The checks of the port pages, free of any window: the pages and the
// command line's port option run the same code and show the same texts.
#pragma once

#include "portconfig/connect_string.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The pages of the port sheet, in their order.
enum class PortPageKind { BacnetIp = 0, Ethernet = 1, Mstp = 2, Ptp = 3 };

// The page of a connect string's kind; nullopt for kinds without a page.
std::optional<PortPageKind> PageKindOf(std::string_view connectString);
// "BACnet/IP", "Ethernet", "MSTP", "PTP".
const char* PageTitle(PortPageKind kind);

// Control names of the page fields (the focus of a failed check).
namespace port_field {
inline constexpr const char* kNetwork = "1201";
inline constexpr const char* kName = "1202";
inline constexpr const char* kForeignDevice = "1203";
inline constexpr const char* kBbmdAddress = "1204";
inline constexpr const char* kBbmdPort = "1205";
inline constexpr const char* kTimeToLive = "1206";
inline constexpr const char* kUdpPort = "1207";
inline constexpr const char* kIpAddress = "1208";
inline constexpr const char* kSubnetMask = "1209";
inline constexpr const char* kAdapter = "1210";
inline constexpr const char* kSerialPort = "1211";
inline constexpr const char* kBaudRate = "1212";
inline constexpr const char* kMaxMaster = "1213";
inline constexpr const char* kMacAddress = "1214";
inline constexpr const char* kMaxInfoFrames = "1215";
} // namespace port_field

inline constexpr const char* kValidationCaption = "Halvorn OPC Client";
inline constexpr const char* kPortEditorCaption = "Halvorn BACnet Server API";
inline constexpr int kMaxPortTextLength = 100;

// What a page holds when OK is pressed: the edit fields as typed, the
// lists as chosen.
struct PortPageInput {
    PortPageKind kind = PortPageKind::BacnetIp;
    std::string name = "New Network";
    std::string network = "1";
    // BACnet/IP
    std::string udpPort = "47808";
    std::string ipAddress;
    std::string subnetMask;
    bool foreignDevice = false;
    std::string timeToLive = "60";
    std::string bbmdAddress;
    std::string bbmdPort = "47808";
    // Ethernet: position in the adapter list, -1 when none is chosen
    int adapter = -1;
    // MS/TP and PTP
    int serialPort = 1;
    int baudRate = 9600;
    std::string macAddress = "0";
    std::string maxMaster = "127";
    std::string maxInfoFrames = "10";
};

// The fields of a page filled from its starting connect string (empty for
// a new port): name and network from every string, the kind's own keys
// only when TYPE names the page's kind, then clamped as a page does when it
// opens.  The address list's choice and the default subnet mask come from
// the machine and are made by the caller (LocalIpAddresses).
PortPageInput InitialPageInput(PortPageKind kind, std::string_view connectString);

// The baud rates the kind's list offers.
const std::vector<int>& BaudRates(PortPageKind kind);

// One failed check: the field to focus and the message.  A check that only
// beeps (a text too long) has shown == false; its text is for the command
// line.
struct PortCheck {
    bool ok = true;
    const char* field = "";
    std::string message;
    const char* caption = "";
    bool shown = true;

    explicit operator bool() const { return ok; }
};

using PortValue = std::variant<KelvaneIpPort, KelvaneEthernetPort, KelvaneMstpPort, KelvanePtpPort>;

// The checks of a page's OK in their order: text lengths, numbers and
// their ranges, the serial device, the subnet mask, then the clashes with
// others (the other ports' strings; empty ones never clash).  On success
// *value holds the port to write.  The foreign-device address is checked
// apart, after the user has confirmed the registration.
PortCheck CheckPortPage(const PortPageInput& input, const std::vector<std::string_view>& others,
                        PortValue* value);
// Whether OK must first ask "The Driver will attempt to connect ...".
bool AsksForBbmdConfirmation(const PortPageInput& input);
inline constexpr const char* kBbmdConfirmation =
    "The Driver will attempt to connect to the selected BBMD, select YES if this is ok.";
// The check after the user said Yes.
PortCheck CheckForeignDeviceAddress(const PortPageInput& input);

// The connect strings of the entries that the checks of a page compare with:
// every non-empty entry whose text differs from the starting string.
std::vector<std::string_view> OtherPorts(const StavikPortEntry* entries, std::string_view startingString);

// A dotted IPv4 address as the system's parser reads it, 255.255.255.255
// excepted (the parser's failure value); it must contain ".".
bool IsValidDottedAddress(const std::string& text);

// The connect string the port's page writes.
std::optional<std::string> BuildPortString(const PortValue& value);
// The page's writer into the first free entry: 0 or -1.
int WritePort(StavikPortEntry* entries, const PortValue& value);

// A whole connect string checked as the port editor would check it typed
// into its page: every key must belong to the kind, numbers must be
// decimal, lists must offer the value (serial port 1..16 with an existing
// device, a listed baud rate, a listed adapter), then CheckPortPage and, with
// BBMDIPADDRESS, CheckForeignDeviceAddress.  Missing keys take the page's
// defaults; an empty SUBNETMASK the mask of the address as the page offers
// it.  On success *written (when given) is the string the page would write.
PortCheck CheckPortConnectString(std::string_view connectString, const std::vector<std::string_view>& others,
                                 std::string* written = nullptr);
