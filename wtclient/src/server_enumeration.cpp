#include "server_enumeration.h"

#include <algorithm>
#include <memory>

#include "backend.h"
#include "machine_name.h"

namespace wt {

// The OPC UA backend may be absent from a build; then only the simulation
// servers are offered.
std::unique_ptr<ServerBackend> CreateUaBackend(const std::string& machine, const std::string& server)
    __attribute__((weak));
std::vector<std::string> DiscoverUaServers(const std::string& machine) __attribute__((weak));

std::vector<std::string> EnumerateServers(const std::string& machine)
{
    std::vector<std::string> names;
    if (IsLocalMachine(machine))
        names = SimulationServerNames();
    if (!DiscoverUaServers)
        return names;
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
    using CreateFn = std::unique_ptr<ServerBackend> (*)(const std::string&, const std::string&);
    const CreateFn createUa = &CreateUaBackend;
    return createUa ? createUa(machine, server) : nullptr;
}

} // namespace wt
