// The tag tree and the tag list over a tag database: tree shapes, folder
// rows, node prefixes, value texts and sort orders.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstring>
#include <vector>

#include "engine/tag_database.h"
#include "ui/shown_rows.h"
#include "ui/tag_list_model.h"
#include "ui/tag_list_view.h"
#include "ui/tag_tree_view.h"
#include "ui/tag_value_text.h"
#include "ui_test_support.h"

namespace {

// The name is not copied, so its text must outlive the Tag. The default type 2 leaves most cases
// to set just a name and, for further tags, an instance.
struct Tag {
    const char* name;
    int32_t type = 2;
    int32_t instance = 0;
};

// Tags of one type need different instances, or AddTag() refuses them. A failed ASSERT leaves only
// this function, and the calling test goes on.
void Fill(TagDatabase& db, const std::vector<Tag>& tags) {
    for (const Tag& t : tags) {
        TagRecord record;
        record.TagName = t.name;
        record.ObjectType = t.type;
        record.Instance = t.instance;
        ASSERT_EQ(db.AddTag(record), 0) << t.name;
    }
}

// Labels of the children of node (null: top level), expanding it first.
std::vector<std::string> Children(ui::TagTreeView& tree, QTreeWidgetItem* node) {
    std::vector<std::string> labels;
    // Expanding comes first because a node gets its children on expansion; counting before that
    // could give 0.
    if (node)
        node->setExpanded(true);
    const int count = node ? node->childCount() : tree.topLevelItemCount();
    for (int i = 0; i < count; ++i)
        labels.push_back((node ? node->child(i) : tree.topLevelItem(i))->text(0).toStdString());
    return labels;
}

// "F:name" for folder rows, "T:name" for tag rows, in list order.
std::vector<std::string> Rows(const ui::TagListModel& model) {
    std::vector<std::string> rows;
    for (int i = 0; i < model.RowCount(); ++i)
        rows.push_back((model.Row(i).Kind == 1 ? "F:" : "T:") + model.Row(i).Text);
    return rows;
}

using Strings = std::vector<std::string>;

struct ShapeCase {
    const char* what;
    std::vector<Tag> tags;
    Strings path;     // labels from the top level down to the node to list
    Strings children; // the node's children in the tree
    Strings rows;     // the node's list
};

TEST(TagViews, TreeShapesAndListRows) {
    // Tags are not tree nodes, so a branch holding only tags has no children in the tree but does
    // have rows. In the last case the tree ignores case and gives a, b, C, while the list compares
    // bytes, where C (0x43) comes before a (0x61). Folders that differ only in case stay two nodes
    // in the tree but share one list row.
    const std::vector<ShapeCase> cases = {
        {"branch node lists its leaf", {{"\\Srv\\A.B.C"}}, {"Srv", "A", "B"}, {}, {"T:C"}},
        {"server lists its first branch as a folder", {{"\\Srv\\A.B.C"}}, {"Srv"}, {"A"}, {"F:A"}},
        {"branch lists the deeper branch as a folder", {{"\\Srv\\A.B.C"}}, {"Srv", "A"}, {"B"}, {"F:B"}},
        {"item without a dot is a tag row of the server", {{"\\Srv\\Tag1"}}, {"Srv"}, {}, {"T:Tag1"}},
        {"two items of one branch give one folder", {{"\\Srv\\A.x"}, {"\\Srv\\A.y", 2, 1}}, {"Srv"}, {"A"}, {"F:A"}},
        {"remote machine lists its server as a folder", {{"\\\\PC1\\Srv\\T"}}, {"PC1"}, {"Srv"}, {"F:Srv"}},
        {"server of a remote machine lists its tags", {{"\\\\PC1\\Srv\\T"}}, {"PC1", "Srv"}, {}, {"T:T"}},
        {"folders differing in case are one row", {{"\\Srv\\a.x"}, {"\\Srv\\A.y", 2, 1}}, {"Srv"}, {"A", "a"}, {"F:A"}},
        {"tree children sort ignoring case, list rows byte-wise", {{"\\Srv\\b.x"}, {"\\Srv\\C.x", 2, 1}, {"\\Srv\\a.x", 2, 2}},
         {"Srv"}, {"a", "b", "C"}, {"F:C", "F:a", "F:b"}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TagDatabase db{BinaryTextMap{}};
        Fill(db, c.tags);
        ui::TagTreeView tree;
        tree.Rebuild(db);
        QTreeWidgetItem* node = nullptr;
        // Walks down one label at a time. Children() expands the node before its labels are
        // searched, and they come in child order, so the position found is also the child's index.
        for (const std::string& label : c.path) {
            Strings labels = Children(tree, node);
            auto it = std::find(labels.begin(), labels.end(), label);
            ASSERT_NE(it, labels.end()) << "no node " << label;
            const int i = static_cast<int>(it - labels.begin());
            node = node ? node->child(i) : tree.topLevelItem(i);
        }
        EXPECT_EQ(Children(tree, node), c.children);
        ui::TagListModel model;
        // Tree and list are joined only by this prefix: the list is filled from the database for
        // that prefix, not from the tree's nodes.
        model.FillTagList(ui::TagTreeView::NodePrefix(node), db);
        EXPECT_EQ(Rows(model), c.rows);
    }
}

TEST(TagViews, NodePrefixes) {
    using ui::TagTreeNode;
    // A machine gets two leading backslashes and a server one, while a branch ends in a dot.
    // Prefix and remaining text thus join into a full tag name: "\Srv\Channel1.Device1." and "Tag"
    // give "\Srv\Channel1.Device1.Tag".
    EXPECT_EQ(ui::TagTreeView::NodePrefix(TagTreeNode{"PC1", "", "", ""}), "\\\\PC1\\");
    EXPECT_EQ(ui::TagTreeView::NodePrefix(TagTreeNode{"PC1", "Srv", "", ""}), "\\\\PC1\\Srv\\");
    EXPECT_EQ(ui::TagTreeView::NodePrefix(TagTreeNode{"", "Srv", "", ""}), "\\Srv\\");
    EXPECT_EQ(ui::TagTreeView::NodePrefix(TagTreeNode{"", "Srv", "Channel1.Device1", ""}),
              "\\Srv\\Channel1.Device1.");
}

TEST(TagViews, EnsurePathAddsNodesOnlyUnderFilledNodes) {
    TagDatabase db{BinaryTextMap{}};
    Fill(db, {{"\\Srv\\A.x"}});
    ui::TagTreeView tree;
    tree.Rebuild(db);
    QTreeWidgetItem* srv = tree.topLevelItem(0);
    // Expanding marks the server as filled, so the next EnsurePath() may add B below it.
    srv->setExpanded(true);
    tree.EnsurePath("\\Srv\\B.C.y");
    EXPECT_EQ(Children(tree, srv), (Strings{"A", "B"}));
    // The top level needs no expansion: a new server appears at once, in sorted position before
    // Srv.
    tree.EnsurePath("\\Other\\z");
    EXPECT_EQ(Children(tree, nullptr), (Strings{"Other", "Srv"}));
    QTreeWidgetItem* b = srv->child(1);
    EXPECT_EQ(b->childCount(), 0) << "B was never filled; its children come on expansion";
    // The database holds only \Srv\A.x, so C cannot come from there; the tree has kept the path
    // given to EnsurePath().
    EXPECT_EQ(Children(tree, b), (Strings{"C"}));
}

TEST(TagViews, ValueTextsByState) {
    TagRecord record;
    // A state other than good shows a fixed text in place of the value; 5 has no text of its own
    // and reads as an error.
    const struct {
        int32_t state;
        const char* text;
    } cases[] = {{kTagStateWaiting, "* waiting *"}, {31, "* nr *"}, {kTagStateError, "* error *"}, {5, "* error *"}};
    for (const auto& c : cases) {
        record.State = c.state;
        EXPECT_EQ(ui::TagValueText(record), c.text) << c.state;
    }
    record.State = kTagStateGood;
    record.SetReal(12.5f);
    EXPECT_EQ(ui::TagValueText(record), "12.5");
}

TEST(TagViews, RefreshRewritesValuesAndSkipsRowsOfDeletedTags) {
    TagDatabase db{BinaryTextMap{}};
    Fill(db, {{"\\Srv\\a"}, {"\\Srv\\b", 2, 1}});
    for (TagRecord* r : db.TagsInOrder()) {
        r->GroupHandle = 7;
        // Instances 0 and 1 give item handles 1 and 2, so the two tags of group 7 have different
        // handles.
        r->ItemHandle = r->Instance + 1;
        db.BindTagHandles(*r);
    }
    ui::TagListModel model;
    model.FillTagList("\\Srv\\", db);
    EXPECT_EQ(model.CellText(0, 3), QStringLiteral("* waiting *"));
    int changedSignals = 0;
    QObject::connect(&model, &ui::TagListModel::ValuesRefreshed, [&] { ++changedSignals; });
    TagRecord* a = db.FindTag("\\Srv\\a");
    a->State = kTagStateGood;
    a->SetReal(3.0f);
    // Removed after the list was filled, so row 1 now stands for a tag that no longer exists when
    // the pass runs.
    ASSERT_EQ(db.RemoveTag("\\Srv\\b"), 0);
    model.RefreshValues(db);
    EXPECT_EQ(model.CellText(0, 3), QStringLiteral("3"));
    EXPECT_EQ(model.CellText(1, 3), QStringLiteral("* waiting *")) << "a deleted tag's row keeps its texts";
    EXPECT_EQ(changedSignals, 1) << "one pass, one redraw";
}

// A pass marks changed only the shown Value cells whose text changed, one
// signal per run of rows; rows out of sight get their text when read.
TEST(TagViews, RefreshMarksOnlyChangedShownValueCells) {
    TagDatabase db{BinaryTextMap{}};
    std::vector<Tag> tags;
    std::vector<std::string> names;
    // Item1000 to Item1199 all have four digits, so byte order equals number order and row i shows
    // names[i].
    for (int i = 0; i < 200; ++i)
        names.push_back("\\Srv\\Item" + std::to_string(1000 + i)); // sorts as added
    // Filled only after names is complete: a growing vector moves its strings, which could leave
    // earlier c_str() pointers dangling.
    for (const std::string& name : names)
        tags.push_back({name.c_str(), 0, static_cast<int32_t>(tags.size())});
    Fill(db, tags);
    for (TagRecord* r : db.TagsInOrder()) {
        r->State = kTagStateGood;
        r->SetReal(1.0f);
    }
    ui::TagListModel model;
    ui::TagListView view(model);
    view.resize(400, 300);
    view.show();
    model.FillTagList("\\Srv\\", db);
    // Lets the view lay itself out, so that ShownRows() reports real rows.
    QCoreApplication::processEvents();
    const ui::RowRange shown = ui::ShownRows(view);
    ASSERT_EQ(shown.First, 0);
    // Together with the next check this makes sure that rows 1 to 5 are in sight and row 150 is
    // not; the expectations below depend on it.
    ASSERT_GT(shown.Last, 5);
    ASSERT_LT(shown.Last, 150);

    // Attached after filling, so that it counts only signals of the refresh passes.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    auto set = [&](int row, float value) { db.FindTag(names[static_cast<size_t>(row)])->SetReal(value); };
    set(1, 2.0f);
    set(2, 3.0f);
    set(4, 4.0f);
    set(5, 1.0f); // same value: same text
    set(150, 5.0f);
    model.RefreshValues(db);
    // Rows 1 and 2 are neighbours and share a signal, and row 4 gets its own because row 3 is
    // unchanged. Row 5 keeps its text and row 150 is out of sight, so neither adds one.
    ASSERT_EQ(changed.count(), 2);
    // The first two arguments of dataChanged are the top left and bottom right index of the
    // changed block.
    auto range = [&](int signal) {
        const QModelIndex from = changed.at(signal).at(0).value<QModelIndex>();
        const QModelIndex to = changed.at(signal).at(1).value<QModelIndex>();
        EXPECT_EQ(from.column(), ui::TagListModel::kValue);
        EXPECT_EQ(to.column(), ui::TagListModel::kValue);
        return std::make_pair(from.row(), to.row());
    };
    EXPECT_EQ(range(0), std::make_pair(1, 2));
    EXPECT_EQ(range(1), std::make_pair(4, 4));
    EXPECT_EQ(model.Row(150).ValueText, QStringLiteral("1")) << "out of sight: not rewritten in the pass";
    EXPECT_EQ(model.CellText(150, ui::TagListModel::kValue), QStringLiteral("5")) << "rewritten when read";

    changed.clear();
    model.RefreshValues(db);
    EXPECT_EQ(changed.count(), 0) << "nothing changed, nothing to redraw";
    // The stored number stays 1; only the text changes, from "1" to "* error *".
    db.FindTag(names[3])->State = kTagStateError;
    model.RefreshValues(db);
    ASSERT_EQ(changed.count(), 1) << "a state change alone changes the text";
    EXPECT_EQ(range(0), std::make_pair(3, 3));
}

TEST(TagViews, SortOrders) {
    TagDatabase db{BinaryTextMap{}};
    // The instances run against the byte order of the names, and the values against both, so the
    // orders can be told apart.
    Fill(db, {{"\\Srv\\9", 2, 10}, {"\\Srv\\10", 2, 9}, {"\\Srv\\x", 2, 11}});
    db.FindTag("\\Srv\\9")->State = kTagStateGood;
    db.FindTag("\\Srv\\9")->SetReal(12.5f);
    db.FindTag("\\Srv\\10")->State = kTagStateGood;
    db.FindTag("\\Srv\\10")->SetReal(12.0f);
    db.FindTag("\\Srv\\x")->State = kTagStateGood;
    db.FindTag("\\Srv\\x")->SetReal(13.0f);
    ui::TagListModel model;
    model.FillTagList("\\Srv\\", db);
    EXPECT_EQ(Rows(model), (Strings{"T:10", "T:9", "T:x"})) << "names compare byte-wise: 10 before 9";
    model.SortByColumn(2);
    EXPECT_EQ(Rows(model), (Strings{"T:10", "T:9", "T:x"})) << "instance 9, 10, 11";
    // Sorting by the same column again reverses the direction; a different column starts ascending
    // again, as the next sort shows.
    model.SortByColumn(2);
    EXPECT_FALSE(model.Ascending());
    EXPECT_EQ(Rows(model), (Strings{"T:x", "T:9", "T:10"}));
    // The sort starts from x, 9, 10 with the values 13, 12.5 and 12. Comparing the full numbers
    // would put 10 before 9.
    model.SortByColumn(3);
    // 12.5 reads as 12, equal to 12: their earlier order stays.
    EXPECT_TRUE(model.Ascending());
    EXPECT_EQ(Rows(model), (Strings{"T:9", "T:10", "T:x"}));
}

TEST(TagViews, RemoveTagRowLetsAFolderOfTheSameNameBack) {
    TagDatabase db{BinaryTextMap{}};
    Fill(db, {{"\\Srv\\A"}});
    ui::TagListModel model;
    model.FillTagList("\\Srv\\", db);
    // The name has to be forgotten along with the row. Folder names match regardless of case, so a
    // remembered A would keep the folder a out of the list.
    model.RemoveTagRow("\\Srv\\A");
    EXPECT_EQ(model.RowCount(), 0);
    TagRecord deeper;
    deeper.TagName = "\\Srv\\a.b";
    // Without the prefix the name is "a.b"; the part before the dot becomes the folder row. The
    // record is passed in directly and need not be in the database.
    model.AddTagRow("\\Srv\\", deeper);
    EXPECT_EQ(Rows(model), (Strings{"F:a"}));
}

} // namespace
