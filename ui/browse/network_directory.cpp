/*
 * Keeps one service browser and its last grouped result behind a mutex, and turns the entries into
 * tree nodes. Machines() browses afresh each time, while AnnouncedBy() prefers the stored result.
 * The lock is held during a browse, so other callers wait until it ends.
 */
#include "ui/browse/network_directory.h"

#include <strings.h>

NetworkDirectory& NetworkDirectory::Instance() {
    static NetworkDirectory directory;
    return directory;
}

NetworkDirectory::NetworkDirectory() : browser_(MakeAvahiServiceBrowser()) {}

void NetworkDirectory::SetBrowser(std::unique_ptr<NetworkServiceBrowser> browser) {
    std::lock_guard lock(mutex_);
    browser_ = browser ? std::move(browser) : MakeAvahiServiceBrowser();
    // Machines found by the previous browser must not answer later AnnouncedBy calls.
    last_.clear();
}

void NetworkDirectory::SetBrowseTimeout(int milliseconds) {
    std::lock_guard lock(mutex_);
    timeoutMs_ = milliseconds;
}

// The caller must hold mutex_; it guards browser_, timeoutMs_ and last_.
std::vector<NetworkMachine> NetworkDirectory::BrowseLocked() {
    last_ = GroupByMachine(browser_->Browse(timeoutMs_));
    return last_;
}

std::vector<NetworkMachine> NetworkDirectory::Machines() {
    std::lock_guard lock(mutex_);
    return BrowseLocked();
}

std::vector<AnnouncedServer> NetworkDirectory::AnnouncedBy(const std::string& machine) {
    const std::string name = MachineNameFromRemote(machine);
    std::lock_guard lock(mutex_);
    // Searches last_ and returns a pointer into it. BrowseLocked replaces last_, so the search has
    // to run again afterwards.
    auto find = [&]() -> const NetworkMachine* {
        for (const auto& m : last_)
            if (strcasecmp(m.Name.c_str(), name.c_str()) == 0)
                return &m;
        return nullptr;
    };
    const NetworkMachine* known = find();
    if (!known) {
        BrowseLocked();
        known = find();
    }
    // The servers are copied out while the lock is still held. A machine unknown even after the
    // new browse gives an empty list.
    return known ? known->Servers : std::vector<AnnouncedServer>{};
}

// Takes no lock itself: AnnouncedBy locks mutex_, which is not recursive.
std::vector<std::string> NetworkDirectory::ServersOf(const std::string& machine) {
    std::vector<std::string> urls;
    for (const auto& server : AnnouncedBy(machine))
        urls.push_back(EndpointUrlOf(server));
    return urls;
}

BrowseNode MachineNode(const NetworkMachine& machine, int32_t kind) {
    BrowseNode node;
    node.Kind = kind;
    // MachineNameFromRemote undoes this prefix when the node's name comes back to AnnouncedBy.
    node.Name = "\\\\" + machine.Name;
    node.Label = machine.Name;
    node.DisplayType = BrowseNode::Server;
    node.Usage = BrowseNode::kUsageContainer;
    node.HasChildren = true;
    return node;
}

// HasChildren stays false, so servers are leaves.
BrowseNode ServerNode(const AnnouncedServer& server, const std::string& machine) {
    BrowseNode node;
    node.Kind = BrowseNode::OpcServer;
    node.Name = EndpointUrlOf(server);
    node.Label = server.Instance;
    node.Comment = node.Name;
    node.Machine = MachineNameFromRemote(machine);
    return node;
}

BrowseNode ServiceNode(const AnnouncedServer& server, const std::string& machine) {
    BrowseNode node;
    node.Kind = BrowseNode::NetworkContainer;
    // Machine "\\pc1" with instance "Server" gives "\\pc1\Server".
    node.Name = "\\\\" + MachineNameFromRemote(machine) + "\\" + server.Instance;
    node.Label = server.Instance;
    node.Comment = EndpointUrlOf(server);
    node.DisplayType = BrowseNode::Share;
    return node;
}
