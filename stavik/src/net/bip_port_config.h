// Settings of a BACnet/IP port, read from its connect string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/bvlc_codec.h"

namespace stavik::net {

enum class PortKind { BacnetIp, Ethernet, Mstp, Ptp, Api, AnnexH, Unknown };
PortKind portKind(std::string_view connectString);

struct BipPortConfig {
    uint16_t network = 1;
    uint16_t udpPort = 47808;
    std::optional<uint32_t> ipAddress;  // none: all interfaces
    std::optional<uint32_t> subnetMask; // none: the interface's own
    size_t maxForeignDevices = 0;
    uint16_t foreignTtl = 120;
    std::optional<BipAddress> bbmd;
};

// Reads an integer key (fallback when missing) and checks low..high; error names the key.
bool readPortInt(std::string_view connectString, const char* key, int fallback, int low, int high, int& out,
                 std::string& error);

// Parses a dotted quad into a host-order address.
std::optional<uint32_t> parseIpv4(std::string_view text);

// Reads a BACNETIP connect string; on failure error says why (short text).
std::optional<BipPortConfig> parseBipPortConfig(std::string_view connectString, std::string& error);
// The network number of any connect string (1 when missing), or nullopt when out of range.
std::optional<uint16_t> parseNetwork(std::string_view connectString, std::string& error);

} // namespace stavik::net
