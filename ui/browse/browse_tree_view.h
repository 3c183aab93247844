// A tree whose nodes are filled when first expanded.  The children are
// produced on a worker thread (enumerations may take seconds), while a
// "Loading..." placeholder with a moving busy indicator stands in for them;
// the window stays responsive meanwhile.
#pragma once

#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <vector>

#include "ui/browse/background_tasks.h"
#include "ui/browse/browse_node.h"

class BrowseTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit BrowseTreeView(QWidget* parent = nullptr);
    ~BrowseTreeView() override;

    // Period of the busy indicator in ms; 0: none.
    void SetBusyPeriod(int milliseconds) { busyPeriod_ = milliseconds; }
    // Fills the top level (again); with expandFirst the first top-level node
    // is expanded once it is there.
    void FillRoot(bool expandFirst);
    // Deletes the node's children and fills it again.
    void Refresh(QTreeWidgetItem* item);
    // The node of an item; null for the placeholder.
    const BrowseNode* NodeOf(const QTreeWidgetItem* item) const;
    const BrowseNode* SelectedNode() const;
    // Fills running at the moment.
    int FillsRunning() const { return static_cast<int>(pending_.size()); }
    // The first item whose label is text, searched below parent (null: top level).
    QTreeWidgetItem* FindChild(QTreeWidgetItem* parent, const QString& text) const;

    static const char* PlaceholderText() { return "Loading..."; }

signals:
    // A fill ended; item is null for the top level.
    void NodeFilled(QTreeWidgetItem* item);

protected:
    using Producer = std::function<std::vector<BrowseNode>()>;
    // The work that lists the children of a node (parent null: the top
    // level).  Called on the window's thread; the work runs on a worker
    // thread and may use only what it captured and thread-safe services,
    // never the tree.
    virtual Producer MakeProducer(const BrowseNode* parent) const = 0;
    virtual QIcon IconFor(const BrowseNode& node) const = 0;

private:
    void OnExpanded(QTreeWidgetItem* item);
    void StartFill(QTreeWidgetItem* item);
    void FinishFill(uint64_t token, std::vector<BrowseNode> children);
    void DeleteChildren(QTreeWidgetItem* item);
    void StepBusyIndicator();

    BackgroundTasks tasks_;
    QTimer busyTimer_;
    int busyPeriod_ = 0;
    int busyStep_ = 0;
    uint64_t nextToken_ = 1;
    struct PendingFill {
        QTreeWidgetItem* item; // null: the top level
        QTreeWidgetItem* placeholder;
        bool expandFirst;
    };
    std::map<uint64_t, PendingFill> pending_;
};
