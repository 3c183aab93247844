// LazyTreeView: a node is filled on its first expansion behind "Loading...",
// only once, and its expand button follows what the fill produced.
#include <gtest/gtest.h>

#include <QTreeWidgetItem>

#include "ui/lazy_tree_view.h"

namespace {

// Children a0..a(n-1) under each node; the depth ends at 2.
class CountingTree : public ui::LazyTreeView {
public:
    // Counts the top level fill too, for which Fill gets a null node.
    int fills = 0;
    // Sticky: stays true once any fill has found children still in its node.
    bool sawPlaceholder = false;
    int busySteps = 0;
    int beginFills = 0, endFills = 0;
    // When false, Fill adds nothing and returns false, as for a node that turns out to be empty.
    bool produce = true;
    // The answer of KeepChildren; false makes the next expansion fill the node again.
    bool keep = true;

protected:
    bool Fill(QTreeWidgetItem* node) override {
        ++fills;
        // The placeholder is gone by the time the children are produced.
        sawPlaceholder = sawPlaceholder || (node && node->childCount() != 0);
        if (!produce)
            return false;
        // A null node gives depth 0, its items' children depth 1 and theirs depth 2, where
        // SetHasChildren gets false and the tree ends.
        const int depth = node ? node->data(0, Qt::UserRole).toInt() + 1 : 0;
        for (int i = 0; i < 2; ++i) {
            auto* child = node ? new QTreeWidgetItem(node) : new QTreeWidgetItem(this);
            child->setText(0, QStringLiteral("a%1").arg(i));
            child->setData(0, Qt::UserRole, depth);
            SetHasChildren(child, depth < 2);
        }
        return true;
    }
    bool KeepChildren(QTreeWidgetItem*) override { return keep; }
    void BeginFill() override { ++beginFills; }
    void BusyStep() override { ++busySteps; }
    void EndFill() override { ++endFills; }
};

TEST(LazyTreeView, FillsTopLevelThenEachNodeOnceOnExpansion) {
    CountingTree tree;
    // Fills the top level only: one call of Fill, two items, no grandchildren yet.
    tree.Refresh();
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(tree.fills, 1);
    QTreeWidgetItem* first = tree.topLevelItem(0);
    EXPECT_EQ(first->childCount(), 0) << "children are produced only on expansion";
    EXPECT_EQ(first->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

    first->setExpanded(true);
    EXPECT_EQ(tree.fills, 2);
    ASSERT_EQ(first->childCount(), 2);
    EXPECT_EQ(first->child(0)->text(0), QStringLiteral("a0"));
    EXPECT_FALSE(tree.sawPlaceholder);

    first->setExpanded(false);
    first->setExpanded(true);
    EXPECT_EQ(tree.fills, 2) << "a filled node keeps its children";

    // From here a collapsed node is refilled when it is next expanded.
    tree.keep = false;
    first->setExpanded(false);
    first->setExpanded(true);
    EXPECT_EQ(tree.fills, 3) << "a node that does not keep its children is filled again";
    // Two and not four: the old children were removed before the new ones were added.
    EXPECT_EQ(first->childCount(), 2);
    EXPECT_FALSE(tree.Loading());
}

TEST(LazyTreeView, NodeWithoutChildrenIsShownCollapsedWithoutButton) {
    CountingTree tree;
    tree.Refresh();
    // Switched off after Refresh, so that the top level items exist and the expansion of the first
    // one finds nothing.
    tree.produce = false;
    QTreeWidgetItem* first = tree.topLevelItem(0);
    first->setExpanded(true);
    EXPECT_EQ(first->childCount(), 0) << "the placeholder is removed";
    EXPECT_FALSE(first->isExpanded());
    // Refresh had given the item ShowIndicator; the empty fill takes the button away.
    EXPECT_EQ(first->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

TEST(LazyTreeView, BusyIndicatorBracketsTheFill) {
    CountingTree tree;
    tree.SetBusyIndicator(20);
    tree.Refresh();
    EXPECT_EQ(tree.beginFills, 1);
    EXPECT_EQ(tree.endFills, 1);
    tree.SetBusyIndicator(0);
    // This expansion does run a fill, but with period 0 BeginFill is not called, so the count
    // stays at 1.
    tree.topLevelItem(0)->setExpanded(true);
    EXPECT_EQ(tree.beginFills, 1) << "no busy indicator without a period";
}

} // namespace
