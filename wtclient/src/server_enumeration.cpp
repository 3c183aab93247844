#include "server_enumeration.h"

#include <algorithm>
#include <memory>

#include "backend.h"
#include "machine_name.h"
#include "ua_credentials_source.h"

namespace wt {

std::vector<std::string> EnumerateServers(const std::string& machine)
{
    std::vector<std::string> names;
    if (IsLocalMachine(machine))
        names = SimulationServerNames();
    for (std::string& name : DiscoverUaServers(machine))
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    return names;
}

std::unique_ptr<ServerBackend> CreateBackendFor(const std::string& machine, const std::string& server)
{
    if (IsLocalMachine(machine)) {
        if (auto sim = CreateSimulationBackend(server))
            return sim;
    }
    UaCredentials credentials;
    if (!LoadUaCredentials(credentials))
        return nullptr;
    return CreateUaBackend(machine, server, credentials);
}

} // namespace wt
