// Server names for NumberOfOPCServers / GetOPCServerName.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace wt {

// The simulation servers when machine is this machine, then the servers
// that discovery on the machine reports.
std::vector<std::string> EnumerateServers(const std::string& machine);
// Chooses the backend for a server name; null when it cannot be resolved.
std::unique_ptr<class ServerBackend> CreateBackendFor(const std::string& machine, const std::string& server);

} // namespace wt
