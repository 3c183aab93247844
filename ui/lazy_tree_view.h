// A tree whose nodes are filled when they are first expanded.  While a node
// is filled it shows one child "Loading..." and, when a busy period is set,
// a busy cursor and the subclass's BusyStep on a timer of that period.
// Subclasses produce the children in Fill; nodes own their data (item
// subclasses or item data), so deleting a node frees it.
#pragma once

#include <QIcon>
#include <QTimer>
#include <QTreeWidget>

namespace ui {

class LazyTreeView : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr const char* kLoadingText = "Loading...";

    explicit LazyTreeView(QWidget* parent = nullptr);
    ~LazyTreeView() override;

    // 0: no busy indicator.  The icon is shown on the placeholder.
    void SetBusyIndicator(int periodMs, const QIcon& icon = QIcon());

    // Deletes the node's children and fills it again; null: the top level
    // (keeps the scroll position, then shows the first top-level node).
    void Refresh(QTreeWidgetItem* node = nullptr);
    // Fills a node now as its first expansion would (nothing when it is
    // filled and keeps its children).
    void EnsureFilled(QTreeWidgetItem* node);

    // Marks a node as one that has children to show (its expand button)
    // without producing them.
    static void SetHasChildren(QTreeWidgetItem* node, bool hasChildren);
    static bool IsFilled(const QTreeWidgetItem* node);
    // The node being filled, or null.
    QTreeWidgetItem* NodeBeingFilled() const { return filling_; }
    // Set while the placeholder is in the tree.
    bool Loading() const { return filling_ != nullptr; }

protected:
    // Produces the children of node (null: the top level).  True when
    // children were produced.
    virtual bool Fill(QTreeWidgetItem* node) { return false; }
    // Whether a node that was filled keeps its children (filled once).
    virtual bool KeepChildren(QTreeWidgetItem* node) { return true; }
    virtual void BeginFill() {}
    virtual void BusyStep() {}
    virtual void EndFill() {}

private:
    void OnExpanded(QTreeWidgetItem* node);
    void RunFill(QTreeWidgetItem* node);

    QTreeWidgetItem* filling_ = nullptr;
    int busyPeriodMs_ = 0;
    QIcon busyIcon_;
    QTimer busyTimer_;
};

} // namespace ui
