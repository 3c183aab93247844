// "My Computer" with the OPC servers of this machine, and "Network
// Neighberhood" with the machines that announce OPC UA servers and, under
// each, its servers.
#pragma once

#include <string>
#include <utility>

#include "ui/browse/browse_tree_view.h"

class ServerBrowseTree : public BrowseTreeView {
    Q_OBJECT
public:
    explicit ServerBrowseTree(QWidget* parent = nullptr);
    // (machine, server) of the selected server node; false when none is selected.
    bool SelectedServer(std::string& machine, std::string& server) const;

    static const char* MyComputerText() { return "My Computer"; }
    static const char* NetworkText() { return "Network Neighberhood"; }

protected:
    Producer MakeProducer(const BrowseNode* parent) const override;
    QIcon IconFor(const BrowseNode& node) const override;
};
