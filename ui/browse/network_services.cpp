/*
 * Turns raw service announcements into endpoint URLs and a sorted list of machines with their
 * servers. GroupByMachine removes duplicates first, then groups by the name MachineNameOf derives
 * from the host.
 */
#include "ui/browse/network_services.h"

#include <strings.h>

#include <algorithm>
#include <tuple>

std::string EndpointUrlOf(const AnnouncedServer& server) {
    std::string host = server.Address.empty() ? server.Host : server.Address;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    std::string url = "opc.tcp://" + host + ":" + std::to_string(server.Port);
    if (!server.Path.empty() && server.Path != "/")
        url += server.Path.front() == '/' ? server.Path : "/" + server.Path;
    return url;
}

std::string MachineNameOf(const std::string& host) {
    std::string name = host;
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    constexpr std::string_view kLocal = ".local";
    // "pc1.local." has lost its dot by now and becomes "pc1". The strict comparison leaves a bare
    // ".local" as it is, so the name never becomes empty here.
    if (name.size() > kLocal.size() &&
        strcasecmp(name.c_str() + name.size() - kLocal.size(), kLocal.data()) == 0)
        name.resize(name.size() - kLocal.size());
    return name;
}

std::vector<NetworkMachine> GroupByMachine(std::vector<AnnouncedServer> servers) {
    // Address is not part of the key, so one service resolved to two addresses counts as a
    // duplicate and one of them is kept.
    auto key = [](const AnnouncedServer& s) { return std::tie(s.Instance, s.Host, s.Port, s.Path); };
    std::sort(servers.begin(), servers.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    servers.erase(std::unique(servers.begin(), servers.end(),
                              [&](const auto& a, const auto& b) { return key(a) == key(b); }),
                  servers.end());
    std::vector<NetworkMachine> machines;
    // Servers arrive ordered by instance, so each machine's list stays in that order. Hosts
    // differing only in case share one machine, named as first met.
    for (auto& server : servers) {
        const std::string name = MachineNameOf(server.Host);
        auto it = std::find_if(machines.begin(), machines.end(),
                               [&](const NetworkMachine& m) { return strcasecmp(m.Name.c_str(), name.c_str()) == 0; });
        if (it == machines.end()) {
            machines.push_back({name, {}});
            // push_back may have reallocated the vector, so the iterator is taken anew.
            it = machines.end() - 1;
        }
        it->Servers.push_back(std::move(server));
    }
    std::sort(machines.begin(), machines.end(),
              [](const auto& a, const auto& b) { return strcasecmp(a.Name.c_str(), b.Name.c_str()) < 0; });
    return machines;
}
