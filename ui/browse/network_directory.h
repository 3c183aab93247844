// The network as the browse trees see it: the machines that announce OPC UA
// servers by DNS-SD and, for each, its servers.  One process-wide instance;
// thread-safe, since the trees fill their nodes on worker threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/browse/browse_node.h"
#include "ui/browse/network_services.h"

class NetworkDirectory {
public:
    static NetworkDirectory& Instance();
    // Replaces the browser (where no daemon can run); null restores Avahi.
    void SetBrowser(std::unique_ptr<NetworkServiceBrowser> browser);
    void SetBrowseTimeout(int milliseconds);

    // Browses again: the machines of the network, sorted by name.
    std::vector<NetworkMachine> Machines();
    // The endpoint URLs announced by one machine (bare or remote name); uses
    // the last browse when it knew the machine.
    std::vector<std::string> ServersOf(const std::string& machine);
    // The announced servers of one machine, as the last browse saw them.
    std::vector<AnnouncedServer> AnnouncedBy(const std::string& machine);

private:
    NetworkDirectory();
    std::vector<NetworkMachine> BrowseLocked();
    std::mutex mutex_;
    std::unique_ptr<NetworkServiceBrowser> browser_;
    std::vector<NetworkMachine> last_;
    int timeoutMs_ = 3000;
};

// Nodes of the browse trees built from the directory.
// A machine node (display type server, a container) named "\\name".
BrowseNode MachineNode(const NetworkMachine& machine, int32_t kind);
// A server of a machine: kind OpcServer, named by its endpoint URL.
BrowseNode ServerNode(const AnnouncedServer& server, const std::string& machine);
// A share-like node of a machine in the network tree: the announced service.
BrowseNode ServiceNode(const AnnouncedServer& server, const std::string& machine);
