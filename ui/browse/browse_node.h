// What one node of the server and network browse trees stands for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BrowseNode {
    enum Kind : int32_t { Unknown = 0, MyComputer = 1, NetworkRoot = 2, NetworkContainer = 3, OpcServer = 4, RemoteMachine = 5 };
    // Display types of network resources.
    enum DisplayType : int32_t { Generic = 0, Domain = 1, Server = 2, Share = 3, Group = 5, Network = 6 };
    static constexpr int32_t kUsageContainer = 2;

    int32_t Kind = Unknown;
    std::string Name;  // remote name ("\\pc1", "\\pc1\Server") or the server name
    std::string Label; // the text shown
    int32_t DisplayType = Generic;
    int32_t Usage = 0;
    std::string Comment; // shown as the tool tip
    std::string Machine; // OpcServer: the machine of the server, empty for this machine
    bool HasChildren = false;
};

// Remote names of machines have the form "\\name": the bare name after the
// last backslash.  Other names are returned unchanged.
std::string MachineNameFromRemote(const std::string& remoteName);
// Ordered by label, ignoring case.
void SortByLabel(std::vector<BrowseNode>& nodes);
