#include "bip_port_string.h"

#include <cstdio>

#include "portconfig/include/portconfig/connect_string_reader.h"

namespace bip_port {

bool IsBacnetIp(std::string_view connectString) {
    const auto type = connect_string::GetConnectValue(connectString, "TYPE");
    return type && *type == "BACNETIP";
}

std::string Canonical(std::string_view s, int maxForeignDevices) {
    using connect_string::GetConnectInt;
    const int network = GetConnectInt(s, "NETWORK", 1);
    const int udpPort = GetConnectInt(s, "UDPPORT", 47808);
    const int eth = GetConnectInt(s, "ETH", 0);
    const int maxForeign = maxForeignDevices >= 0 ? maxForeignDevices : GetConnectInt(s, "BBMDMAXFOREIGNDEVICES", 0);
    const int timeToLive = GetConnectInt(s, "FOREIGNDEVICEEXPIRYTIME", 120);
    const int bbmdPort = GetConnectInt(s, "BBMDPORTNO", 47808);
    char head[256];
    std::snprintf(head, sizeof head,
                  "TYPE=BACNETIP;NETWORK=%d;UDPPORT=%d;ETH=%d;BBMDMAXFOREIGNDEVICES=%d;FOREIGNDEVICEEXPIRYTIME=%d;"
                  "BBMDPORTNO=%d;",
                  network, udpPort, eth, maxForeign, timeToLive, bbmdPort);
    std::string out = head;
    for (const char* key : {"IPADDRESS", "SUBNETMASK", "BBMDIPADDRESS", "DESCRIPTION"}) {
        const auto text = connect_string::GetConnectValue(s, key);
        if (text && !text->empty()) out.append(key).append("=").append(*text).append(";");
    }
    return out;
}

}  // namespace bip_port
