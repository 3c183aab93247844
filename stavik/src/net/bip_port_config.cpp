/*
 * Turns the keys of a connect string into a checked BipPortConfig. Reading stops at the first bad
 * key, so error describes a single problem. Addresses are kept in host order, which lets callers
 * combine them with masks by plain bit operations.
 */
#include "net/bip_port_config.h"

#include <arpa/inet.h>

#include "../../../portconfig/include/portconfig/connect_string_reader.h"

namespace stavik::net {

namespace {
struct KindName {
    const char* type;
    PortKind kind;
};
constexpr KindName kKinds[] = {
    {"BACNETIP", PortKind::BacnetIp},     {"BACNETETHERNET", PortKind::Ethernet},
    {"BACNETMSTP", PortKind::Mstp},       {"BACNETPTP", PortKind::Ptp},
    {"BACNETAPI", PortKind::Api},         {"BACNETANEXH", PortKind::AnnexH},
};

// Reads an optional address key: missing or empty gives nullopt, a bad text fails.
bool readAddressKey(std::string_view s, const char* key, std::optional<uint32_t>& out, std::string& error) {
    const auto v = connect_string::GetConnectValue(s, key);
    if (!v || v->empty())
        return true;
    out = parseIpv4(*v);
    if (!out) {
        // Only the first 40 characters of the bad text are quoted, which keeps the message short.
        error = std::string(key) + " '" + std::string(v->substr(0, 40)) + "' is not an IPv4 address";
        return false;
    }
    return true;
}

} // namespace

bool readPortInt(std::string_view s, const char* key, int fallback, int low, int high, int& out, std::string& error) {
    // The fallback passes the same range check as a given value. On failure out already holds the
    // rejected number, so callers must go by the result.
    out = connect_string::GetConnectInt(s, key, fallback);
    if (out < low || out > high) {
        error = std::string(key) + " " + std::to_string(out) + " is out of range " + std::to_string(low) + " to " +
                std::to_string(high);
        return false;
    }
    return true;
}

PortKind portKind(std::string_view connectString) {
    const auto type = connect_string::GetConnectValue(connectString, "TYPE");
    // The comparison is exact; a missing type or one not in the table gives Unknown.
    if (type)
        for (const auto& k : kKinds)
            if (*type == k.type)
                return k.kind;
    return PortKind::Unknown;
}

std::optional<uint32_t> parseIpv4(std::string_view text) {
    if (text.size() > 15)
        return std::nullopt;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    in_addr a{};
    if (::inet_pton(AF_INET, copy.c_str(), &a) != 1)
        return std::nullopt;
    return ntohl(a.s_addr);
}

std::optional<uint16_t> parseNetwork(std::string_view s, std::string& error) {
    int network;
    // 0 and 65535 are reserved network numbers in BACnet.
    if (!readPortInt(s, "NETWORK", 1, 1, 65534, network, error))
        return std::nullopt;
    return static_cast<uint16_t>(network);
}

std::optional<BipPortConfig> parseBipPortConfig(std::string_view s, std::string& error) {
    BipPortConfig c;
    int udpPort, maxFd;
    const auto network = parseNetwork(s, error);
    // UDPPORT 0 picks a free port (used by tests)
    if (!network || !readPortInt(s, "UDPPORT", 47808, 0, 65535, udpPort, error) ||
        !readPortInt(s, "BBMDMAXFOREIGNDEVICES", 0, 0, 1024, maxFd, error) ||
        !readAddressKey(s, "IPADDRESS", c.ipAddress, error) || !readAddressKey(s, "SUBNETMASK", c.subnetMask, error))
        return std::nullopt;
    // A missing address does not compare equal to 0, so it passes through unchanged.
    if (c.ipAddress == 0u)
        c.ipAddress.reset(); // 0.0.0.0: all interfaces
    std::optional<uint32_t> bbmdIp;
    if (!readAddressKey(s, "BBMDIPADDRESS", bbmdIp, error))
        return std::nullopt;
    // Expiry time and BBMD port are read only when a BBMD address is given; without one, bad
    // values there cause no error.
    if (bbmdIp) {
        int ttl, bbmdPort;
        if (!readPortInt(s, "FOREIGNDEVICEEXPIRYTIME", 120, 1, 65535, ttl, error) ||
            !readPortInt(s, "BBMDPORTNO", 47808, 1, 65535, bbmdPort, error))
            return std::nullopt;
        c.foreignTtl = static_cast<uint16_t>(ttl);
        c.bbmd = BipAddress{*bbmdIp, static_cast<uint16_t>(bbmdPort)};
    }
    // The range checks above make these narrowing casts lossless.
    c.network = *network;
    c.udpPort = static_cast<uint16_t>(udpPort);
    c.maxForeignDevices = static_cast<size_t>(maxFd);
    return c;
}

} // namespace stavik::net
