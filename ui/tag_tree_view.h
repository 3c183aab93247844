// The tag tree: the namespace of the tag names (remote machines, servers and
// the "."-separated branches of the item identifiers) as lazily filled
// nodes.  It keeps the set of node paths of every tag; the leaves are not
// nodes.  Node paths are two backslashes and the machine (if any), server
// and branch components joined by single backslashes.
#pragma once

#include <set>
#include <string>

#include "ui/lazy_tree_view.h"

class TagDatabase;

namespace ui {

// The fields of one node.
struct TagTreeNode {
    std::string Machine;
    std::string Server;
    std::string Branch;
    std::string Path;
};

class TagTreeView : public LazyTreeView {
    Q_OBJECT
public:
    explicit TagTreeView(QWidget* parent = nullptr);

    // Adds the paths of every tag, then fills the top level again.
    void Rebuild(TagDatabase& db);
    // Deletes every node and forgets every path.
    void Clear();
    // Adds the paths of one new tag; inserts its missing nodes under nodes
    // that are already filled.
    void EnsurePath(const std::string& tagName);
    // Selects the first child of the selected node labelled text (byte-wise).
    // False when there is none.
    bool SelectChildNamed(const std::string& text);

    static TagTreeNode NodeOf(const QTreeWidgetItem* item);
    // "\\PC1\", "\\PC1\Srv\", "\Srv\", "\Srv\Channel1.Device1."
    static std::string NodePrefix(const TagTreeNode& node);
    static std::string NodePrefix(const QTreeWidgetItem* item) { return NodePrefix(NodeOf(item)); }

    size_t PathCount() const { return paths_.size(); }
    // The node of a path among the nodes that exist, or null.
    QTreeWidgetItem* FindNode(const std::string& path) const;

protected:
    bool Fill(QTreeWidgetItem* node) override;

private:
    // Adds the paths of one tag; false for a name of neither form.
    bool AddPaths(const std::string& tagName);
    QTreeWidgetItem* MakeNode(const std::string& path, bool hasChildren) const;
    bool HasPathsBelow(const std::string& path) const;
    void InsertSorted(QTreeWidgetItem* parent, QTreeWidgetItem* child);

    std::set<std::string> paths_;
    std::set<std::string> machines_; // top-level components that are machines
    QIcon folderIcon_;
};

} // namespace ui
