/*
 * Derives bare names from remote names and orders sibling nodes for display.
 */
#include "ui/browse/browse_node.h"

#include <strings.h>

#include <algorithm>

std::string MachineNameFromRemote(const std::string& remoteName) {
    if (remoteName.rfind("\\\\", 0) != 0)
        return remoteName;
    // "\\pc1" has its last backslash at index 1, so substr(2) leaves "pc1".
    return remoteName.substr(remoteName.find_last_of('\\') + 1);
}

void SortByLabel(std::vector<BrowseNode>& nodes) {
    std::stable_sort(nodes.begin(), nodes.end(), [](const BrowseNode& a, const BrowseNode& b) {
        return strcasecmp(a.Label.c_str(), b.Label.c_str()) < 0;
    });
}
