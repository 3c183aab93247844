// BACnet/IP connect strings as the program and the port page read them.
#include "portconfig/connect_string.h"

namespace {

std::string Text(std::string_view s, std::string_view key) {
    const auto v = GetConnectValue(s, key);
    return v ? std::string(*v) : std::string();
}

int UdpPortInRange(int port) { return port >= kDefaultUdpPort && port <= kMaxUdpPort ? port : kDefaultUdpPort; }

void AppendPair(std::string& out, const char* key, int value) {
    out += key;
    out += '=';
    out += std::to_string(value);
    out += ';';
}

void AppendTextIfAny(std::string& out, const char* key, const std::string& value) {
    if (value.empty())
        return;
    out += key;
    out += '=';
    out += value;
    out += ';';
}

} // namespace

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

std::string CanonicalBacnetIpString(const BacnetIpPortSettings& p) {
    std::string out = "TYPE=BACNETIP;";
    AppendPair(out, "NETWORK", p.network);
    AppendPair(out, "UDPPORT", p.udpPort);
    AppendPair(out, "ETH", p.eth);
    AppendPair(out, "BBMDMAXFOREIGNDEVICES", p.bbmdMaxForeignDevices);
    AppendPair(out, "FOREIGNDEVICEEXPIRYTIME", p.foreignDeviceExpiryTime);
    AppendPair(out, "BBMDPORTNO", p.bbmdPortNo);
    AppendTextIfAny(out, "IPADDRESS", p.ipAddress);
    AppendTextIfAny(out, "SUBNETMASK", p.subnetMask);
    AppendTextIfAny(out, "BBMDIPADDRESS", p.bbmdIpAddress);
    AppendTextIfAny(out, "DESCRIPTION", p.description);
    return out;
}

KelvaneIpPort ParseKelvaneIpPort(std::string_view s) {
    KelvaneIpPort p;
    p.network = GetConnectInt(s, "NETWORK");
    p.description = Text(s, "DESCRIPTION");
    p.ipAddress = Text(s, "IPADDRESS");
    p.subnetMask = Text(s, "SUBNETMASK");
    p.udpPort = UdpPortInRange(GetConnectInt(s, "UDPPORT"));
    if (const auto bbmd = GetConnectValue(s, "BBMDIPADDRESS")) {
        p.foreignDevice = true;
        p.bbmdAddress = std::string(*bbmd);
        p.bbmdPort = UdpPortInRange(GetConnectInt(s, "BBMDPORTNO"));
        p.timeToLive = GetConnectInt(s, "FOREIGNDEVICEEXPIRYTIME", 60);
    } else {
        p.foreignDevice = false;
        p.bbmdPort = kDefaultUdpPort;
        p.timeToLive = 120;
    }
    return p;
}
