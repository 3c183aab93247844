// Port connect strings: reading, port kinds, and the writers of both the
// configuration library and the program.  All reading goes through
// connect_string_reader.h.
#pragma once

#include "portconfig/connect_string_reader.h"

#include <stavik.h>

#include <optional>
#include <string>
#include <string_view>

// The value of key, or nullopt when it is missing or hidden behind a
// malformed pair.  The view points into s.
std::optional<std::string_view> GetConnectValue(std::string_view s, std::string_view key);
// The value read like atoi; -1 when not found (the library's form).
int GetConnectInt(std::string_view s, std::string_view key);
// The same with the program's own default when not found.
int GetConnectInt(std::string_view s, std::string_view key, int programDefault);

enum class PortType {
    BacnetIp,
    BacnetEthernet,
    BacnetMstp,
    BacnetPtp,
    BacnetAnnexH,
    BacnetApi,
    BacnetLon,       // recognised by the configuration library only
    BacnetLegacyApi, // recognised by the configuration library only
    Unrecognised
};

// TYPE compared exactly with the known kinds.
PortType GetPortType(std::string_view s);
// "BACNETIP" etc.; nullptr for Unrecognised.
const char* PortTypeText(PortType type);
// Whether the program itself (not only the library) knows the kind.
bool ProgramRecognisesPortType(PortType type);

constexpr int kDefaultUdpPort = 47808;     // 0xBAC0
constexpr int kMaxUdpPort = 47812;         // 0xBAC4
constexpr int kMaxConnectStringLength = STAVIK_CONNECT_STRING_SIZE - 1;

// ---------------------------------------------------------------------------
// Library writers: the fields of the port pages.

struct KelvaneIpPort {
    int network = 1;
    int udpPort = kDefaultUdpPort;
    int timeToLive = 120;
    std::string ipAddress, subnetMask;
    bool foreignDevice = false;
    std::string bbmdAddress;
    int bbmdPort = kDefaultUdpPort;
    std::string description;
};

struct KelvaneEthernetPort {
    int network = 1;
    int nic = 0;
    std::string description;
};

struct KelvaneMstpPort {
    int network = 1;
    int port = 1;
    int baudRate = 9600;
    int macAddress = 0;
    int maxInfoFrames = 1;
    int maxMaster = 127;
    std::string description;
};

struct KelvanePtpPort {
    int network = 1;
    int port = 1;
    int baudRate = 9600;
    std::string description;
};

// The connect string each writer produces.  nullopt (with a logged reason)
// when a text holds ";" or is 256 characters or longer, which the reader
// could not read back, or the whole string is longer than 2055 characters.
std::optional<std::string> BuildKelvaneIpString(const KelvaneIpPort& port);
std::optional<std::string> BuildKelvaneEthernetString(const KelvaneEthernetPort& port);
std::optional<std::string> BuildKelvaneMstpString(const KelvaneMstpPort& port);
std::optional<std::string> BuildKelvanePtpString(const KelvanePtpPort& port);

// Stores text in the first of the STAVIK_MAX_PORTS entries whose connect
// string is missing or empty, with a buffer from
// stavik_allocate_connect_string.  0, or -1 when all entries are taken, the
// allocation fails or the text does not fit.
int StoreInFreePortEntry(StavikPortEntry* entries, std::string_view text);

// Build + store: 0 or -1.
int WriteKelvaneIpPort(StavikPortEntry* entries, const KelvaneIpPort& port);
int WriteKelvaneEthernetPort(StavikPortEntry* entries, const KelvaneEthernetPort& port);
int WriteKelvaneMstpPort(StavikPortEntry* entries, const KelvaneMstpPort& port);
int WriteKelvanePtpPort(StavikPortEntry* entries, const KelvanePtpPort& port);

// The BACnet/IP fields as the library's port page reads them: UDP and BBMD
// port outside 47808..47812 become 47808; foreign-device registration is on
// when BBMDIPADDRESS is present, with time to live 60 when missing, else
// off with time to live 120.
KelvaneIpPort ParseKelvaneIpPort(std::string_view s);

// ---------------------------------------------------------------------------
// The program's BACnet/IP port.

struct BacnetIpPortSettings {
    int network = 1;
    int udpPort = kDefaultUdpPort;
    int eth = 0;
    int bbmdMaxForeignDevices = 0;
    int foreignDeviceExpiryTime = 120;
    int bbmdPortNo = kDefaultUdpPort;
    std::string ipAddress, subnetMask, bbmdIpAddress, description;
};

// Reads every key with the program's defaults (no range corrections).
BacnetIpPortSettings ParseBacnetIpPort(std::string_view s);
// "TYPE=BACNETIP;NETWORK=..;UDPPORT=..;ETH=..;BBMDMAXFOREIGNDEVICES=..;
// FOREIGNDEVICEEXPIRYTIME=..;BBMDPORTNO=..;" then IPADDRESS, SUBNETMASK,
// BBMDIPADDRESS and DESCRIPTION, each only when not empty.
std::string CanonicalBacnetIpString(const BacnetIpPortSettings& settings);
