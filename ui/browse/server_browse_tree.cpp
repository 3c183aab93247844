/*
 * Supplies a tree with two roots: this machine, whose servers come from the client library, and
 * the network, whose machines and servers come from NetworkDirectory. MakeProducer picks the
 * source by the parent's Kind, and the nodes it creates carry the Kind that drives the next level
 * down to OpcServer leaves.
 */
#include "ui/browse/server_browse_tree.h"

#include "ui/browse/browse_icons.h"
#include "ui/browse/list_servers.h"
#include "ui/browse/network_directory.h"

namespace {
// Name stays empty, since these nodes are told apart by Kind. HasChildren gives them the arrow
// that starts their fill.
BrowseNode TopNode(int32_t kind, const char* label) {
    BrowseNode node;
    node.Kind = kind;
    node.Label = label;
    node.HasChildren = true;
    return node;
}
} // namespace

ServerBrowseTree::ServerBrowseTree(QWidget* parent) : BrowseTreeView(parent) {}

// Returns false and leaves both arguments untouched unless a server is selected. A local server
// gives an empty machine and its listed name; a network server gives the bare machine name and its
// endpoint URL.
bool ServerBrowseTree::SelectedServer(std::string& machine, std::string& server) const {
    const BrowseNode* node = SelectedNode();
    if (!node || node->Kind != BrowseNode::OpcServer)
        return false;
    machine = node->Machine;
    server = node->Name;
    return true;
}

BrowseTreeView::Producer ServerBrowseTree::MakeProducer(const BrowseNode* parent) const {
    if (!parent)
        return [] {
            return std::vector<BrowseNode>{TopNode(BrowseNode::MyComputer, MyComputerText()),
                                           TopNode(BrowseNode::NetworkRoot, NetworkText())};
        };
    switch (parent->Kind) {
    case BrowseNode::MyComputer:
        return [] {
            std::vector<BrowseNode> nodes;
            for (const auto& name : ListServers("")) {
                BrowseNode node;
                node.Kind = BrowseNode::OpcServer;
                // Machine is left empty, which marks the server as local.
                node.Name = node.Label = name;
                nodes.push_back(std::move(node));
            }
            return nodes;
        };
    case BrowseNode::NetworkRoot:
        return [] {
            std::vector<BrowseNode> nodes;
            for (const auto& machine : NetworkDirectory::Instance().Machines())
                nodes.push_back(MachineNode(machine, BrowseNode::RemoteMachine));
            return nodes;
        };
    case BrowseNode::RemoteMachine:
        // Copies the remote name, as the parent node may not outlive the work. AnnouncedBy usually
        // answers from the browse that listed this machine, without a new one.
        return [machine = parent->Name] {
            std::vector<BrowseNode> nodes;
            for (const auto& server : NetworkDirectory::Instance().AnnouncedBy(machine))
                nodes.push_back(ServerNode(server, machine));
            return nodes;
        };
    default:
        return [] { return std::vector<BrowseNode>{}; };
    }
}

QIcon ServerBrowseTree::IconFor(const BrowseNode& node) const {
    // DisplayType counts only for these two kinds; the others share the group image. The root from
    // TopNode keeps DisplayType Generic and so reaches the inner default.
    if (node.Kind == BrowseNode::NetworkRoot || node.Kind == BrowseNode::NetworkContainer) {
        switch (node.DisplayType) {
        case BrowseNode::Network:
            return BrowseIcon(kImageNetwork);
        case BrowseNode::Server:
            return BrowseIcon(kImageComputer);
        case BrowseNode::Share:
            return BrowseIcon(ShareImage(0));
        default:
            return BrowseIcon(kImageGroup);
        }
    }
    return BrowseIcon(kImageGroup);
}
