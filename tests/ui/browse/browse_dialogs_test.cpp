// The browse dialogs over this machine's simulation servers, through the
// real client library and connection manager.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include "../../engine/temp_home.h"
#include "../../gateway/gateway_fixture.h"
#include "engine/gateway/gateway.h"
#include "engine/gateway/real_parts.h"
#include "platform/registry.h"
#include "browse_test_util.h"
#include "ui_test_support.h"
#include "ui/autocreate/auto_create_sheet.h"
#include "ui/autocreate/mapping_rules_page.h"
#include "ui/autocreate/select_server_page.h"
#include "ui/browse/browse_network_dialog.h"
#include "ui/browse/item_list_model.h"
#include "ui/browse/server_browse_tree.h"
#include "ui/browse/server_selection_dialog.h"
#include "ui/browse/tag_select_dialog.h"

namespace {

// Drives the server tree, the tag and server selection dialogs and the automatic creation sheet as
// a user would, then checks widgets, registry values and the gateway's tag database. Listings
// arrive asynchronously, so the tests wait for a running count to reach zero before they read
// results. Dialogs that run modally are answered by a timer set up beforehand. Widgets are found
// by object name, which for many of them is a number.
constexpr const char* kSimServer = "Halvorn.Simulation.1";
const std::string kKey = kProgramRegistryKey;

// Expands "My Computer" (the owner does so when it opens) and waits for its servers.
QTreeWidgetItem* MyComputerFilled(ServerBrowseTree& tree) {
    // Waits first for the node, then for its children: no fill may be running and the first child
    // must no longer be the placeholder. Null means the node never appeared. The second wait's
    // outcome is not returned, so a node alone does not prove that servers were listed.
    QTreeWidgetItem* mine = nullptr;
    uitest::WaitFor([&] { return (mine = tree.FindChild(nullptr, ServerBrowseTree::MyComputerText())) != nullptr; });
    if (mine)
        uitest::WaitFor([&] { return tree.FillsRunning() == 0 && mine->childCount() > 0 &&
                               mine->child(0)->text(0) != BrowseTreeView::PlaceholderText(); });
    return mine;
}

class BrowseDialogsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so this exists before the test body starts
    // and is not shared between tests.
    TempHome home_;
};

TEST_F(BrowseDialogsTest, ServerTreeListsThisMachinesServersSortedUnderMyComputer) {
    ServerBrowseTree tree;
    tree.SetBusyPeriod(125);
    tree.FillRoot(true);
    QTreeWidgetItem* mine = MyComputerFilled(tree);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(tree.topLevelItem(1)->text(0), "Network Neighberhood");
    EXPECT_TRUE(mine->isExpanded());
    QStringList labels;
    for (int i = 0; i < mine->childCount(); ++i)
        labels << mine->child(i)->text(0);
    // Only the first three labels are compared, so further servers sorted after them do no harm.
    EXPECT_EQ(labels.mid(0, 3), QStringList({"Halvorn.Simulation.1", "Halvorn.Simulation.Huge",
                                             "Halvorn.Simulation.Large"}));
    tree.setCurrentItem(mine->child(0));
    // The machine starts as "x" so that the empty string expected below proves it was written;
    // empty stands for this machine.
    std::string machine = "x", server;
    ASSERT_TRUE(tree.SelectedServer(machine, server));
    EXPECT_EQ(machine, "");
    EXPECT_EQ(server, kSimServer);
    // A server is a leaf of this tree and must not offer to expand.
    EXPECT_EQ(mine->child(0)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
}

TEST_F(BrowseDialogsTest, TagSelectListsTheItemsReversedAndReturnsTheTagName) {
    auto opc = MakeOpcConnections();
    TagSelectDialog dialog(*opc);
    dialog.show();
    QPushButton* ok = dialog.findChild<QPushButton*>("1");
    EXPECT_FALSE(ok->isEnabled());
    QTreeWidgetItem* mine = MyComputerFilled(*dialog.Tree());
    ASSERT_NE(mine, nullptr);

    dialog.Tree()->setCurrentItem(mine); // not a server: nothing happens
    EXPECT_EQ(dialog.ListingsRunning(), 0);

    QTreeWidgetItem* sim = dialog.Tree()->FindChild(mine, kSimServer);
    ASSERT_NE(sim, nullptr);
    for (int round = 0; round < 2; ++round) { // the second time reuses the connection
        // Qt reports no change when the current item is set to itself, so the selection is cleared
        // first; otherwise the second round would start no listing.
        dialog.Tree()->setCurrentItem(nullptr);
        dialog.Tree()->setCurrentItem(sim);
        ASSERT_TRUE(uitest::WaitFor([&] { return dialog.ListingsRunning() == 0; }));
        ASSERT_GT(dialog.Items().Names().size(), 3);
    }
    const int32_t handle = opc->ServerHandleOf("", kSimServer);
    const int32_t n = opc->NumberOfItems(handle);
    const QStringList& names = dialog.Items().Names();
    // Row r shows item n - 1 - r: the first row is the server's last item and the last row its
    // item 0.
    ASSERT_EQ(names.size(), n);
    EXPECT_EQ(names.front().toStdString(), opc->ItemName(handle, n - 1));
    EXPECT_EQ(names.back().toStdString(), opc->ItemName(handle, 0));

    dialog.Tree()->setCurrentItem(mine); // the list stays as it was
    EXPECT_EQ(dialog.Items().Names().size(), n);
    // A chosen server with a filled list is not enough for OK; an item has to be selected too.
    EXPECT_FALSE(ok->isEnabled());
    dialog.ItemList()->setCurrentIndex(dialog.ItemList()->model()->index(1, 0));
    EXPECT_TRUE(ok->isEnabled());
    ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The tag name is a backslash, the server, a backslash and the item, with no machine part for
    // a local server. Row 1 was selected, hence names[1].
    EXPECT_EQ(dialog.TagName(), "\\" + std::string(kSimServer) + "\\" + names[1].toStdString());
}

TEST_F(BrowseDialogsTest, ServerSelectionKeepsItsFourValues) {
    registry::WriteString(RegistryRoot::LocalMachine, kKey, "MachineName", "pc1");
    registry::WriteString(RegistryRoot::LocalMachine, kKey, "ServerName", "Halvorn.Simulation.Large");
    registry::WriteDword(RegistryRoot::LocalMachine, kKey, "Remote", 1);
    registry::WriteDword(RegistryRoot::LocalMachine, kKey, "Force", 5);
    {
        // The inner scope destroys the cancelled dialog before the next one reads the registry.
        ServerSelectionDialog dialog;
        EXPECT_EQ(dialog.findChild<QLineEdit*>("1002")->text(), "pc1");
        // The machine name is shown but cannot be typed into, even with the remote button (1007)
        // checked.
        EXPECT_FALSE(dialog.findChild<QLineEdit*>("1002")->isEnabled());
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("1007")->isChecked());
        EXPECT_FALSE(dialog.findChild<QCheckBox*>("1001")->isChecked()); // 5 is outside 0..2
        dialog.reject();
    }
    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, kKey, "Force"), 5u); // cancel writes nothing

    ServerSelectionDialog dialog;
    auto* combo = dialog.findChild<QComboBox*>("1034");
    dialog.findChild<QRadioButton*>("1005")->click();
    // Switching to the local button (1005) drops the stored "pc1", and the empty name is what gets
    // saved below.
    EXPECT_EQ(dialog.findChild<QLineEdit*>("1002")->text(), "");
    // The combo box is filled by a listing that runs in the background, so the count and the
    // selection mean nothing before it ends.
    ASSERT_TRUE(uitest::WaitFor([&] { return dialog.ListingsRunning() == 0; }));
    ASSERT_GE(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), kSimServer);
    EXPECT_EQ(combo->currentText(), "Halvorn.Simulation.Large"); // the stored name is selected
    dialog.findChild<QCheckBox*>("1001")->setChecked(true);
    dialog.accept();
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, kKey, "MachineName"), "");
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, kKey, "ServerName"), "Halvorn.Simulation.Large");
    // The seeded 1 and 5 have become 0 and 1, so accepting stores the state of the radio buttons
    // and the check box, not what was loaded.
    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, kKey, "Remote"), 0u);
    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, kKey, "Force"), 1u);

    // A stored name that the listing does not contain must not select some other server instead.
    registry::WriteString(RegistryRoot::LocalMachine, kKey, "ServerName", "NotThere");
    ServerSelectionDialog unselected;
    ASSERT_TRUE(uitest::WaitFor([&] { return unselected.ListingsRunning() == 0; }));
    unselected.accept(); // no entry selected: an empty server name
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, kKey, "ServerName"), "");
}

TEST_F(BrowseDialogsTest, CancellingTheNetworkBrowseStillSelectsRemote) {
    ServerSelectionDialog dialog;
    dialog.show();
    // With nothing stored, the dialog starts on the local button, so the change to remote below
    // comes from the click.
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("1005")->isChecked());
    // The timer must be set before the click, because the click does not return until the modal
    // browse dialog has closed. The timer then fires inside that dialog's event loop and rejects
    // it.
    QTimer::singleShot(0, [] {
        uitest::WaitFor([] { return qobject_cast<BrowseNetworkDialog*>(QApplication::activeModalWidget()) != nullptr; },
                  5000);
        // Looked up again since the wait may have timed out with no such dialog open.
        if (auto* browse = qobject_cast<BrowseNetworkDialog*>(QApplication::activeModalWidget()))
            browse->reject();
    });
    dialog.findChild<QPushButton*>("1010")->click();
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("1007")->isChecked());
    // A cancelled browse supplies no machine name, although the choice of remote stays.
    EXPECT_EQ(dialog.findChild<QLineEdit*>("1002")->text(), "");
}

TEST_F(BrowseDialogsTest, MappingRulesAreShownFromTheRegistryAndSavedOnlyOnOk) {
    const std::string rules = kKey + "MappingRules";
    // 5 is not a valid on/off value: the box is shown unchecked and an accepted sheet writes it
    // back as 0.
    registry::WriteDword(RegistryRoot::LocalMachine, rules, "FloatReadOnlyEnable", 5);
    registry::WriteDword(RegistryRoot::LocalMachine, rules, "BooleanReadWrite", 2);
    {
        AutoCreateSheet sheet;
        EXPECT_EQ(sheet.windowTitle(), "Automatic BACnet Object Creation");
        EXPECT_EQ(sheet.Tabs()->tabText(0), "Select OPC Server");
        EXPECT_EQ(sheet.Tabs()->tabText(1), "Mapping Rules");
        EXPECT_FALSE(sheet.findChild<QCheckBox*>("FloatReadOnlyEnable")->isChecked());
        // Nothing was stored for this rule, so this is the default: enabled.
        EXPECT_TRUE(sheet.findChild<QCheckBox*>("FloatReadWriteEnable")->isChecked());
        auto* booleanRw = sheet.findChild<QComboBox*>("BooleanReadWrite");
        EXPECT_EQ(booleanRw->count(), 6);
        EXPECT_EQ(booleanRw->currentIndex(), 2);
        EXPECT_EQ(sheet.findChild<QCheckBox*>("WordReadOnlyEnable")->text(), "Word Read Only");
        // Changed only to be thrown away; the rejected sheet must leave no value behind.
        sheet.findChild<QComboBox*>("StringReadOnly")->setCurrentIndex(5);
        sheet.reject();
    }
    EXPECT_FALSE(registry::ValueExists(RegistryRoot::LocalMachine, rules, "StringReadOnly"));

    AutoCreateSheet sheet;
    sheet.findChild<QComboBox*>("StringReadOnly")->setCurrentIndex(5);
    sheet.findChild<QCheckBox*>("LongReadWriteEnable")->setChecked(false);
    sheet.accept();
    // Counts the values present, up to two for each rule: its object type and its enable flag.
    int written = 0;
    for (const auto& info : MappingRuleTable())
        written += registry::ValueExists(RegistryRoot::LocalMachine, rules, info.TypeValue) +
                   registry::ValueExists(RegistryRoot::LocalMachine, rules, info.EnableValue);
    // The test itself touched just four of these values, so 28 shows that accepting also writes
    // the rules left at their defaults.
    EXPECT_EQ(written, 28);
    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, rules, "StringReadOnly"), 5u);
    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, rules, "LongReadWriteEnable"), 0u);
    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, rules, "FloatReadOnlyEnable"), 0u);
    // The settings held by the sheet must agree with the registry: the object type is the index
    // chosen in the combo box.
    EXPECT_EQ(sheet.Settings().Rules[*RuleIndexByName("StringReadOnly")].ObjectType, 5);
}

TEST_F(BrowseDialogsTest, SheetTakesTheServerFromTheTreeOrAsTyped) {
    AutoCreateSheet sheet;
    sheet.show();
    auto* machine = sheet.findChild<QLineEdit*>("1013");
    auto* server = sheet.findChild<QLineEdit*>("1012");
    EXPECT_EQ(server->text(), "");
    // Typed beforehand so that the empty text expected after the selection shows that picking a
    // local server clears the machine.
    machine->setText("somewhere");
    QTreeWidgetItem* mine = MyComputerFilled(*sheet.ServerPage()->Tree());
    ASSERT_NE(mine, nullptr);
    sheet.ServerPage()->Tree()->setCurrentItem(sheet.ServerPage()->Tree()->FindChild(mine, kSimServer));
    EXPECT_EQ(server->text(), kSimServer);
    EXPECT_EQ(machine->text(), "");
    // Typing after the selection overrides the tree: the settings follow the text of the field,
    // not the current tree item.
    server->setText("Typed.Server");
    sheet.Tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet.Settings().ServerName, "Typed.Server");
    EXPECT_EQ(sheet.Settings().MachineName, "");
}

// The command: the sheet, then the creation of every item of the server.
TEST_F(BrowseDialogsTest, RunningTheSheetCreatesATagPerItemAndMarksTheDocument) {
    // The hooks capture these locals by reference, so they are declared before the gateway and
    // outlive it.
    RecordingDevice::Shared device;
    int tagsChanged = 0;
    GatewayHooks hooks;
    hooks.MakeDevice = [&] { return std::make_unique<RecordingDevice>(device); };
    hooks.MakeOpc = [] { return MakeOpcConnections(); };
    hooks.TagsChanged = [&] { ++tagsChanged; };
    Gateway gateway(hooks);

    // The sheet runs modally inside RunAutoCreateSheet, so the timer that fills and accepts it has
    // to be waiting already.
    QTimer::singleShot(0, [] {
        uitest::WaitFor([] { return qobject_cast<AutoCreateSheet*>(QApplication::activeModalWidget()) != nullptr; }, 5000);
        if (auto* sheet = qobject_cast<AutoCreateSheet*>(QApplication::activeModalWidget())) {
            // The name is only typed, so the creation does not need a selection in the tree.
            sheet->findChild<QLineEdit*>("1012")->setText(kSimServer);
            sheet->accept();
        }
    });
    ASSERT_TRUE(RunAutoCreateSheet(nullptr, gateway));
    auto& opc = gateway.Opc();
    const int32_t items = opc.NumberOfItems(opc.ServerHandleOf("", kSimServer));
    ASSERT_GT(items, 0);
    EXPECT_GT(gateway.Database().TagCount(), 0u);
    // Fewer tags than items are allowed, since not every item has to end up as a tag.
    EXPECT_LE(gateway.Database().TagCount(), static_cast<size_t>(items));
    // Item 0 is looked up by the same name form that the tag dialog returns: backslash, server,
    // backslash, item.
    const TagRecord* first = gateway.Database().FindTag("\\" + std::string(kSimServer) + "\\" +
                                                         opc.ItemName(opc.ServerHandleOf("", kSimServer), 0));
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->ItemHandle, -1);
    // One notice for the whole run, not one per tag.
    EXPECT_EQ(tagsChanged, 1);
    EXPECT_EQ(gateway.Database().Modified(), 1);
    // The device may get the objects in several insertions, so their sizes are added up before
    // they are compared with the tag count.
    int inserted = 0;
    for (int count : device.insertCounts)
        inserted += count;
    EXPECT_EQ(static_cast<size_t>(inserted), gateway.Database().TagCount());

    // Cancel: nothing runs.
    QTimer::singleShot(0, [] {
        uitest::WaitFor([] { return qobject_cast<AutoCreateSheet*>(QApplication::activeModalWidget()) != nullptr; }, 5000);
        if (auto* sheet = qobject_cast<AutoCreateSheet*>(QApplication::activeModalWidget()))
            sheet->reject();
    });
    // Clears the mark left by the first run; otherwise the check after the cancel could not tell
    // whether the document was marked again.
    gateway.Database().SetModified(0);
    EXPECT_FALSE(RunAutoCreateSheet(nullptr, gateway));
    EXPECT_EQ(gateway.Database().Modified(), 0);
    // Still the single notice from the accepted run.
    EXPECT_EQ(tagsChanged, 1);
}

} // namespace
