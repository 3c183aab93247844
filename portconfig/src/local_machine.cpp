/*
 * Lists this machine's IPv4 addresses and network adapters from the stavik library and picks the
 * address and subnet mask to offer for a port. A configured address that is no longer present
 * falls back to the first one listed.
 */
#include "portconfig/local_machine.h"

#include <stavik.h>

#include <cstdio>

std::vector<LocalIpAddress> LocalIpAddresses() {
    StavikIpAddress* list = nullptr;
    int count = 0;
    std::vector<LocalIpAddress> addresses;
    // A failed query looks the same to callers as a machine without addresses.
    if (stavik_get_ip_addresses(&list, &count) != 0)
        return addresses;
    char text[2][16];
    for (int i = 0; i < count; ++i) {
        const uint8_t* a = list[i].address;
        const uint8_t* m = list[i].mask;
        std::snprintf(text[0], sizeof text[0], "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        std::snprintf(text[1], sizeof text[1], "%d.%d.%d.%d", m[0], m[1], m[2], m[3]);
        addresses.push_back({text[0], text[1]});
    }
    stavik_free_ip_addresses(list);
    return addresses;
}

int ChosenAddress(const std::vector<LocalIpAddress>& addresses, const std::string& ip) {
    for (size_t i = 0; i < addresses.size(); ++i)
        if (addresses[i].address == ip)
            return static_cast<int>(i);
    // Index 0 stands in for an unknown address; -1 means that the list is empty.
    return addresses.empty() ? -1 : 0;
}

std::string OfferedSubnetMask(const std::vector<LocalIpAddress>& addresses, const std::string& ip) {
    const int chosen = ChosenAddress(addresses, ip);
    return chosen < 0 ? "0.0.0.0" : addresses[static_cast<size_t>(chosen)].mask;
}

bool LocalAdapters(std::vector<LocalAdapter>& adapters, std::string& error) {
    adapters.clear();
    StavikAdapter records[kMaxAdapters] = {};
    char errorText[STAVIK_CONNECT_STRING_SIZE] = {};
    if (stavik_get_adapters(records, kMaxAdapters, errorText) != 0) {
        error = errorText;
        return false;
    }
    // The slot number is kept as the position, so skipping a record with index -1 does not
    // renumber the ones after it. The NIC pair of a connect string is compared with this position.
    for (int i = 0; i < kMaxAdapters; ++i)
        if (records[i].index != -1)
            adapters.push_back({i, records[i].description});
    return true;
}
