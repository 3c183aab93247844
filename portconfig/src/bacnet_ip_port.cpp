// BACnet/IP connect strings as the program and the port page read them.
#include "portconfig/connect_string.h"

#include "pair_writer.h"

namespace {

// Returns an owned copy, and an empty string when the key is absent, so callers of this helper
// can't tell a missing pair from an empty one.
std::string Text(std::string_view s, std::string_view key) {
    const auto v = GetConnectValue(s, key);
    return v ? std::string(*v) : std::string();
}

// The default port is also the lowest port accepted, so a lower number, one above the maximum or
// the -1 of an absent key becomes the default.
int UdpPortInRange(int port) { return port >= kDefaultUdpPort && port <= kMaxUdpPort ? port : kDefaultUdpPort; }

} // namespace

// Each number falls back to the member's own initial value, so the defaults live in the struct and
// not here.
BacnetIpPortSettings ParseBacnetIpPort(std::string_view s) {
    BacnetIpPortSettings p;
    p.network = GetConnectInt(s, "NETWORK", p.network);
    p.udpPort = GetConnectInt(s, "UDPPORT", p.udpPort);
    p.eth = GetConnectInt(s, "ETH", p.eth);
    p.bbmdMaxForeignDevices = GetConnectInt(s, "BBMDMAXFOREIGNDEVICES", p.bbmdMaxForeignDevices);
    p.foreignDeviceExpiryTime = GetConnectInt(s, "FOREIGNDEVICEEXPIRYTIME", p.foreignDeviceExpiryTime);
    p.bbmdPortNo = GetConnectInt(s, "BBMDPORTNO", p.bbmdPortNo);
    p.ipAddress = Text(s, "IPADDRESS");
    p.subnetMask = Text(s, "SUBNETMASK");
    p.bbmdIpAddress = Text(s, "BBMDIPADDRESS");
    p.description = Text(s, "DESCRIPTION");
    return p;
}

// Numbers are written even when they hold defaults, while an empty text is left out and reads back
// as empty through Text().
std::string CanonicalBacnetIpString(const BacnetIpPortSettings& p) {
    PairWriter w("BACNETIP");
    w.Int("NETWORK", p.network)
        .Int("UDPPORT", p.udpPort)
        .Int("ETH", p.eth)
        .Int("BBMDMAXFOREIGNDEVICES", p.bbmdMaxForeignDevices)
        .Int("FOREIGNDEVICEEXPIRYTIME", p.foreignDeviceExpiryTime)
        .Int("BBMDPORTNO", p.bbmdPortNo)
        .TextIfAny("IPADDRESS", p.ipAddress)
        .TextIfAny("SUBNETMASK", p.subnetMask)
        .TextIfAny("BBMDIPADDRESS", p.bbmdIpAddress)
        .TextIfAny("DESCRIPTION", p.description);
    return w.Result();
}

KelvaneIpPort ParseKelvaneIpPort(std::string_view s) {
    KelvaneIpPort p;
    p.network = GetConnectInt(s, "NETWORK");
    p.description = Text(s, "DESCRIPTION");
    p.ipAddress = Text(s, "IPADDRESS");
    p.subnetMask = Text(s, "SUBNETMASK");
    p.udpPort = UdpPortInRange(GetConnectInt(s, "UDPPORT"));
    // The BBMD address pair decides the mode: with it, a missing expiry time means 60.
    if (const auto bbmd = GetConnectValue(s, "BBMDIPADDRESS")) {
        p.foreignDevice = true;
        p.bbmdAddress = std::string(*bbmd);
        p.bbmdPort = UdpPortInRange(GetConnectInt(s, "BBMDPORTNO"));
        p.timeToLive = GetConnectInt(s, "FOREIGNDEVICEEXPIRYTIME", 60);
    } else {
        // Without the BBMD address, any BBMD port or expiry time in the string is ignored, and the
        // fixed values apply.
        p.foreignDevice = false;
        p.bbmdPort = kDefaultUdpPort;
        p.timeToLive = 120;
    }
    return p;
}
