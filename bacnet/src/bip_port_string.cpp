/*
 * Recognises BACnet/IP connect strings and normalises them by parsing into settings and writing
 * those back, using the port configuration library for both.
 */
#include "bip_port_string.h"

#include "portconfig/connect_string.h"

namespace bip_port {

bool IsBacnetIp(std::string_view connectString) { return GetPortType(connectString) == PortType::BacnetIp; }

std::string Canonical(std::string_view connectString, int maxForeignDevices) {
    BacnetIpPortSettings settings = ParseBacnetIpPort(connectString);
    // Zero is a real setting here; only a negative number keeps the parsed one.
    if (maxForeignDevices >= 0) settings.bbmdMaxForeignDevices = maxForeignDevices;
    return CanonicalBacnetIpString(settings);
}

}  // namespace bip_port
