// The program's BACnet/IP connect string: read with its defaults and
// written back in canonical form.
#pragma once

#include <string>
#include <string_view>

namespace bip_port {

inline constexpr const char* kDefaultPort =
    "TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;ETH=0;BBMDMAXFOREIGNDEVICES=8;FOREIGNDEVICEEXPIRYTIME=120;";

bool IsBacnetIp(std::string_view connectString);
// Parses with the program's defaults; maxForeignDevices >= 0 replaces
// BBMDMAXFOREIGNDEVICES.  Gives the canonical form.
std::string Canonical(std::string_view connectString, int maxForeignDevices = -1);

}  // namespace bip_port
