/*
 * Supplies the two levels of the network tree from NetworkDirectory. The node's DisplayType
 * decides what lies below it: MachineNode sets Server, which leads to services, and ServiceNode
 * sets Share, which leads nowhere.
 */
#include "ui/browse/network_browse_tree.h"

#include "ui/browse/browse_icons.h"
#include "ui/browse/network_directory.h"

NetworkBrowseTree::NetworkBrowseTree(QWidget* parent) : BrowseTreeView(parent) {}

BrowseTreeView::Producer NetworkBrowseTree::MakeProducer(const BrowseNode* parent) const {
    if (!parent)
        return [] {
            std::vector<BrowseNode> nodes;
            for (const auto& machine : NetworkDirectory::Instance().Machines())
                nodes.push_back(MachineNode(machine, BrowseNode::RemoteMachine));
            return nodes;
        };
    if (parent->DisplayType == BrowseNode::Server)
        return [machine = parent->Name] {
            std::vector<BrowseNode> nodes;
            for (const auto& server : NetworkDirectory::Instance().AnnouncedBy(machine))
                nodes.push_back(ServiceNode(server, machine));
            return nodes;
        };
    // An empty producer still completes the fill, so the base class can remove the placeholder and
    // the arrow.
    return [] { return std::vector<BrowseNode>{}; };
}

QIcon NetworkBrowseTree::IconFor(const BrowseNode& node) const {
    switch (node.DisplayType) {
    case BrowseNode::Domain:
    case BrowseNode::Group:
        return BrowseIcon(kImageGroup);
    case BrowseNode::Server:
        return BrowseIcon(kImageComputer);
    case BrowseNode::Share:
        return BrowseIcon(ShareImage(0));
    case BrowseNode::Network:
        return BrowseIcon(kImageNetwork);
    default:
        return BrowseIcon(kImageUnknown);
    }
}
