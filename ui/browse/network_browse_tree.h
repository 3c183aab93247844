// The network: the machines that announce OPC UA servers at the top level,
// and under each machine the services it announces (its "shares").
#pragma once

#include "ui/browse/browse_tree_view.h"

class NetworkBrowseTree : public BrowseTreeView {
    Q_OBJECT
public:
    explicit NetworkBrowseTree(QWidget* parent = nullptr);

protected:
    Producer MakeProducer(const BrowseNode* parent) const override;
    QIcon IconFor(const BrowseNode& node) const override;
};
