/*
 * Lists the servers of a machine and picks the backend for a chosen one, with simulation servers
 * taking precedence over OPC UA on the local machine.
 */
#include "server_enumeration.h"

#include <algorithm>
#include <memory>

#include "backend.h"
#include "machine_name.h"
#include "platform/log.h"
#include "sim/sim_address_space.h"
#include "ua_credentials_source.h"

namespace wt {

std::vector<std::string> EnumerateServers(const std::string& machine)
{
    std::vector<std::string> names;
    if (IsLocalMachine(machine))
        names = SimulationServerNames();
    // A discovered name already in the list is skipped, so each simulation name keeps its place.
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
        if (server.starts_with(sim::kSimulationServerPrefix)) {
            LogMessage(LogError, "There is no simulation server %s", server.c_str());
            return nullptr;
        }
    }
    // The lambda owns a copy of server because credentials are read before each connect attempt,
    // after this call has returned.
    return CreateUaBackend(machine, server, [server](UaCredentials& out) { return LoadUaCredentials(out, server); });
}

} // namespace wt
