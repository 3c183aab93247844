// Connect strings: the reader on any text, and the round trips of both
// BACnet/IP forms through their parsers.
#include "portconfig/connect_string.h"

#include <cstdlib>

namespace {

bool Same(const BacnetIpPortSettings& a, const BacnetIpPortSettings& b) {
    return a.network == b.network && a.udpPort == b.udpPort && a.eth == b.eth &&
           a.bbmdMaxForeignDevices == b.bbmdMaxForeignDevices &&
           a.foreignDeviceExpiryTime == b.foreignDeviceExpiryTime && a.bbmdPortNo == b.bbmdPortNo &&
           a.ipAddress == b.ipAddress && a.subnetMask == b.subnetMask && a.bbmdIpAddress == b.bbmdIpAddress &&
           a.description == b.description;
}

bool Same(const KelvaneIpPort& a, const KelvaneIpPort& b) {
    return a.network == b.network && a.udpPort == b.udpPort && a.timeToLive == b.timeToLive &&
           a.ipAddress == b.ipAddress && a.subnetMask == b.subnetMask && a.foreignDevice == b.foreignDevice &&
           a.bbmdAddress == b.bbmdAddress && a.bbmdPort == b.bbmdPort && a.description == b.description;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"TYPE", "NETWORK", "DESCRIPTION", "UDPPORT", "NIC", "PORT"}) {
        const auto v = GetConnectValue(s, key);
        if (v && (v->size() >= 256 || v->find(';') != std::string_view::npos))
            std::abort();
        GetConnectInt(s, key);
    }
    const PortType type = GetPortType(s);
    if (type != PortType::Unrecognised && GetPortType(std::string("TYPE=") + PortTypeText(type) + ";") != type)
        std::abort();

    // The program's canonical form reads back to the same settings and is stable.
    const BacnetIpPortSettings settings = ParseBacnetIpPort(s);
    const std::string canonical = CanonicalBacnetIpString(settings);
    if (GetPortType(canonical) != PortType::BacnetIp || canonical.size() > size_t{kMaxConnectStringLength})
        std::abort();
    if (!Same(ParseBacnetIpPort(canonical), settings))
        std::abort();
    if (CanonicalBacnetIpString(ParseBacnetIpPort(canonical)) != canonical)
        std::abort();

    // The library's form of what its page read is accepted and reads back alike.
    const KelvaneIpPort port = ParseKelvaneIpPort(s);
    const auto written = BuildKelvaneIpString(port);
    if (!written || !Same(ParseKelvaneIpPort(*written), port))
        std::abort();
    return 0;
}
