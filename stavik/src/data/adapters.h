// Network interfaces of this machine, as the port settings list them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace stavik::data {

struct Adapter {
    unsigned systemIndex = 0;  // kernel interface index
    std::string name;          // interface name, e.g. "eth0"
    std::string description;   // name and hardware address
};

struct Ipv4Interface {
    std::array<uint8_t, 4> address{};
    std::array<uint8_t, 4> mask{};
};

// Link-layer interfaces in kernel index order; a port's "NIC" is a position
// in this list.  False with errorText set when the system cannot list them.
bool ListAdapters(std::vector<Adapter>& adapters, std::string& errorText);
// IPv4 addresses in interface order.
bool ListIpv4Interfaces(std::vector<Ipv4Interface>& interfaces, std::string& errorText);

}  // namespace stavik::data
