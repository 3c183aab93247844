// The browse dialogs against real peers, inside the namespaces of
// isolated_network.sh: a node-opcua discovery server on port 4840 with the
// node-opcua test server registered at it ("My Computer"), and the test
// server announced by avahi-publish to the private avahi-daemon (the network).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include <fstream>
#include <mutex>
#include <sstream>

#include "../../../engine/temp_home.h"
#include "ui_test_support.h"
#include "engine/gateway/gateway.h"
#include "engine/gateway/real_parts.h"
#include "engine/tag_document.h"
#include "browse_peers.h"
#include "ui/autocreate/auto_create_sheet.h"
#include "ui/autocreate/select_server_page.h"
#include "ui/browse/browse_network_dialog.h"
#include "ui/browse/item_list_model.h"
#include "ui/browse/network_browse_tree.h"
#include "ui/browse/server_browse_tree.h"
#include "ui/browse/server_selection_dialog.h"
#include "ui/browse/tag_select_dialog.h"

namespace {

using namespace browsetest;
// The item name is the node id text itself. It contains semicolons, which matters wherever it is
// placed in a separated record.
constexpr const char* kTempItem = "ns=2;s=Plant.Boiler1.Temp";
// Shared by the tests of the suite, so that the peer processes start once. It is valid only
// between SetUpTestSuite and TearDownTestSuite.
BrowsePeers* g_peers = nullptr;

class BrowseInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_peers = new BrowsePeers;
        // Start returns an empty string on success, else the reason, which the assertion then
        // prints. g_peers is already set at this point, so the teardown also frees peers that
        // started only in part.
        const std::string failed = g_peers->Start();
        ASSERT_EQ(failed, "");
    }
    static void TearDownTestSuite() {
        delete g_peers;
        g_peers = nullptr;
    }
    TempHome home_;
};

// Waits until no fill is running and the label exists below parent, where null means the top
// level, then expands the item and waits for its children. Returns null when the label does not
// appear within 20 seconds. The result of the second wait is not reported, so a fill that is too
// slow shows up in the caller as missing children.
QTreeWidgetItem* Filled(BrowseTreeView& tree, QTreeWidgetItem* parent, const QString& label) {
    QTreeWidgetItem* item = nullptr;
    uitest::WaitFor([&] { return tree.FillsRunning() == 0 && (item = tree.FindChild(parent, label)) != nullptr; }, 20000);
    if (item) {
        // Expanding can start another fill, so the children may be read only after the count is
        // back at zero.
        item->setExpanded(true);
        uitest::WaitFor([&] { return tree.FillsRunning() == 0; }, 20000);
    }
    return item;
}

QStringList Labels(QTreeWidgetItem* item) {
    QStringList labels;
    for (int i = 0; i < item->childCount(); ++i)
        labels << item->child(i)->text(0);
    return labels;
}

// Changing the current item starts the listing, which ends later through the event loop. A timeout
// is not reported here; the caller's checks on the items have to catch it.
void SelectAndWait(TagSelectDialog& dialog, QTreeWidgetItem* server) {
    dialog.Tree()->setCurrentItem(server);
    uitest::WaitFor([&] { return dialog.ListingsRunning() == 0; }, 30000);
}

// The position in Names() is also the row in the list's model, so callers pass it to index()
// directly. It is -1 for an item that is not listed, hence the check for row >= 0 before each use.
int RowOf(const TagSelectDialog& dialog, const QString& item) {
    return static_cast<int>(dialog.Items().Names().indexOf(item));
}

TEST_F(BrowseInterop, MyComputerListsTheRegisteredServerAndTheTagBrowserItsItems) {
    auto opc = MakeOpcConnections();
    TagSelectDialog dialog(*opc);
    dialog.show();
    QTreeWidgetItem* mine = Filled(*dialog.Tree(), nullptr, ServerBrowseTree::MyComputerText());
    ASSERT_NE(mine, nullptr);
    QTreeWidgetItem* server = dialog.Tree()->FindChild(mine, kServerName);
    ASSERT_NE(server, nullptr) << Labels(mine).join(",").toStdString();

    SelectAndWait(dialog, server);
    // An empty machine name means the local machine. The dialog works on the same connections
    // object, so its listing can be compared with what this handle reports.
    const int32_t handle = opc->ServerHandleOf("", kServerName);
    ASSERT_NE(handle, -1);
    const int32_t n = opc->NumberOfItems(handle);
    ASSERT_GT(n, 20);
    ASSERT_EQ(dialog.Items().Names().size(), n);
    // The dialog shows the items in reverse order of the connection's indices: the first row is
    // item n - 1 and the last row is item 0.
    EXPECT_EQ(dialog.Items().Names().front().toStdString(), opc->ItemName(handle, n - 1));
    EXPECT_EQ(dialog.Items().Names().back().toStdString(), opc->ItemName(handle, 0));

    const int row = RowOf(dialog, kTempItem);
    ASSERT_GE(row, 0);
    dialog.ItemList()->setCurrentIndex(dialog.ItemList()->model()->index(row, 0));
    dialog.findChild<QPushButton*>("1")->click();
    // A local server gives the short form with one leading backslash and no machine, here
    // \UaTestServer\ns=2;s=Plant.Boiler1.Temp.
    EXPECT_EQ(dialog.TagName(), std::string("\\") + kServerName + "\\" + kTempItem);
}

TEST_F(BrowseInterop, TheNetworkShowsTheAnnouncingMachineWithItsServers) {
    ServerBrowseTree servers;
    servers.FillRoot(true);
    QTreeWidgetItem* network = Filled(servers, nullptr, ServerBrowseTree::NetworkText());
    ASSERT_NE(network, nullptr);
    QTreeWidgetItem* machine = Filled(servers, network, QString::fromStdString(HostName()));
    ASSERT_NE(machine, nullptr) << Labels(network).join(",").toStdString();
    // The list comes from the announcements and not from connecting, so the server on which
    // nothing listens is there too. Names are sorted, which puts DeadServer at index 0 and
    // UaTestServer at index 1; the child indices here and in the next test rely on that.
    EXPECT_EQ(Labels(machine), QStringList({kDeadName, kServerName}));
    servers.setCurrentItem(machine->child(1));
    std::string machineName, serverName;
    ASSERT_TRUE(servers.SelectedServer(machineName, serverName));
    EXPECT_EQ(machineName, HostName());
    // Below the network a server is identified by its endpoint URL, although the tree shows its
    // announced name. Below My Computer the name itself is used.
    EXPECT_EQ(serverName, g_peers->EndpointUrl());

    // The network tree: the same machine lists its announced services.
    BrowseNetworkDialog browse("");
    QTreeWidgetItem* top = nullptr;
    ASSERT_TRUE(uitest::WaitFor([&] {
        return browse.Tree()->FillsRunning() == 0 &&
               (top = browse.Tree()->FindChild(nullptr, QString::fromStdString(HostName()))) != nullptr;
    }));
    // The machine can appear before its services do, so the two children need a wait of their own.
    ASSERT_TRUE(uitest::WaitFor([&] { return browse.Tree()->FillsRunning() == 0 && top->childCount() == 2; }));
    EXPECT_EQ(Labels(top), QStringList({kDeadName, kServerName}));
    browse.Tree()->setCurrentItem(top);
    EXPECT_EQ(browse.Result(), "\\\\" + HostName());
    EXPECT_EQ(browse.findChild<QLineEdit*>("1012")->text().toStdString(), "\\\\" + HostName());

    // The server selection lists the machine's servers once it is chosen.
    ServerSelectionDialog selection;
    selection.show();
    // The click below does not return while the modal dialog is open. The choice is therefore
    // queued first and runs inside that dialog's event loop; queued after the click, it would come
    // too late.
    QTimer::singleShot(0, [] {
        BrowseNetworkDialog* dialog = nullptr;
        uitest::WaitFor([&] { return (dialog = qobject_cast<BrowseNetworkDialog*>(QApplication::activeModalWidget())); });
        QTreeWidgetItem* item = nullptr;
        uitest::WaitFor([&] {
            return dialog->Tree()->FillsRunning() == 0 &&
                   (item = dialog->Tree()->FindChild(nullptr, QString::fromStdString(HostName())));
        });
        dialog->Tree()->setCurrentItem(item);
        dialog->accept();
    });
    selection.findChild<QPushButton*>("1010")->click();
    // The network dialog returns the name with two leading backslashes, and the selection dialog
    // shows it without them.
    EXPECT_EQ(selection.findChild<QLineEdit*>("1002")->text().toStdString(), HostName());
    ASSERT_TRUE(uitest::WaitFor([&] { return selection.ListingsRunning() == 0; }, 20000));
    auto* combo = selection.findChild<QComboBox*>("1034");
    ASSERT_EQ(combo->count(), 2);
    // The entry's text is compared with the registry below, so the check does not depend on which
    // of the two servers stands at index 1.
    combo->setCurrentIndex(1);
    selection.accept();
    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, kProgramRegistryKey, "Remote"), 1u);
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, kProgramRegistryKey, "ServerName"),
              combo->itemText(1).toStdString());
}

// Selects the dead server first and the live one second in the same dialog, to show that a failed
// connection leaves nothing behind that blocks the next selection.
TEST_F(BrowseInterop, AnUnreachableServerLeavesTheTagBrowserUsable) {
    auto opc = MakeOpcConnections();
    TagSelectDialog dialog(*opc);
    dialog.show();
    QTreeWidgetItem* network = Filled(*dialog.Tree(), nullptr, ServerBrowseTree::NetworkText());
    ASSERT_NE(network, nullptr);
    QTreeWidgetItem* machine = Filled(*dialog.Tree(), network, QString::fromStdString(HostName()));
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->childCount(), 2);

    SelectAndWait(dialog, machine->child(0)); // DeadServer
    EXPECT_TRUE(dialog.Items().Names().isEmpty());
    EXPECT_NE(dialog.findChild<QLabel*>("status")->text().indexOf("could not be connected"), -1);
    EXPECT_FALSE(dialog.findChild<QPushButton*>("1")->isEnabled());

    SelectAndWait(dialog, machine->child(1)); // the test server, by its announced endpoint
    // The message about the failed connection has to go once another server is listed.
    EXPECT_TRUE(dialog.findChild<QLabel*>("status")->text().isEmpty());
    const int row = RowOf(dialog, kTempItem);
    ASSERT_GE(row, 0);
    dialog.ItemList()->setCurrentIndex(dialog.ItemList()->model()->index(row, 0));
    dialog.accept();
    // A remote tag has the long form: two backslashes, the machine, the endpoint URL in place of a
    // server name, then the item.
    EXPECT_EQ(dialog.TagName(), "\\\\" + HostName() + "\\" + g_peers->EndpointUrl() + "\\" + kTempItem);
}

// Records the object records that the creation hands to the stack.
struct ObjectRecordingDevice : GatewayDevice {
    int StartDevice(bool) override { return 0; }
    void StopDevice() override {}
    int SaveObjectsFile() override { return 0; }
    bool DeviceChanged() const override { return false; }
    // The same number as given to SetDeviceInstance in the test below, and the first field of each
    // expected object record.
    int32_t DeviceInstance() const override { return 77; }
    void DeleteObject(int32_t, int32_t, int32_t) override {}
    int WriteProperties(const std::vector<PropertyWrite>&) override { return 0; }
    int InsertObjects(char** texts, int32_t*, int count) override {
        // Allows for calls from a thread other than the test's, which takes the same mutex before
        // it reads records. The texts are copied, so the records do not depend on the caller's
        // buffers.
        std::lock_guard lock(mutex);
        for (int i = 0; i < count; ++i)
            records.emplace_back(texts[i]);
        return 0;
    }
    std::mutex mutex;
    std::vector<std::string> records;
};

TEST_F(BrowseInterop, TheSheetMapsTheServerChosenUnderMyComputer) {
    // Points into the device that the hook hands over to the gateway, so it may be used only while
    // the gateway lives. It stays null if the hook is never called, which the test checks before
    // using it.
    ObjectRecordingDevice* device = nullptr;
    GatewayHooks hooks;
    hooks.MakeDevice = [&] {
        auto made = std::make_unique<ObjectRecordingDevice>();
        device = made.get();
        return made;
    };
    hooks.MakeOpc = [] { return MakeOpcConnections(); };
    Gateway gateway(hooks);
    gateway.Database().SetDeviceInstance(77);

    // Queued before RunAutoCreateSheet, which blocks until the sheet closes. The server has to be
    // current in the tree before accept, as the sheet maps the selected one.
    QTimer::singleShot(0, [] {
        AutoCreateSheet* sheet = nullptr;
        uitest::WaitFor([&] { return (sheet = qobject_cast<AutoCreateSheet*>(QApplication::activeModalWidget())); });
        ServerBrowseTree* tree = sheet->ServerPage()->Tree();
        QTreeWidgetItem* mine = Filled(*tree, nullptr, ServerBrowseTree::MyComputerText());
        tree->setCurrentItem(tree->FindChild(mine, kServerName));
        sheet->accept();
    });
    ASSERT_TRUE(RunAutoCreateSheet(nullptr, gateway));

    TagDatabase& db = gateway.Database();
    struct Expected {
        const char* item;
        int32_t type;
    };
    // The object type depends on more than the data type: a Double gives 0 under Plant.ReadOnly
    // and 1 under Plant.Types, a Boolean 3 and 4. UInt16 shares type 1 with the Double, and the
    // read-only String shares type 0.
    const Expected expected[] = {
        {"ns=2;s=Plant.ReadOnly.Double", 0}, {"ns=2;s=Plant.Types.Double", 1}, {"ns=2;s=Plant.ReadOnly.Boolean", 3},
        {"ns=2;s=Plant.Types.Boolean", 4},   {"ns=2;s=Plant.Types.UInt16", 1}, {"ns=2;s=Plant.ReadOnly.String", 0},
    };
    ASSERT_NE(device, nullptr);
    std::lock_guard lock(device->mutex);
    for (const auto& e : expected) {
        SCOPED_TRACE(e.item);
        const std::string name = std::string("\\") + kServerName + "\\" + e.item;
        const TagRecord* record = db.FindTag(name);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->ObjectType, e.type);
        EXPECT_NE(record->ItemHandle, -1);
        // A record reads device;type;instance;name; with a semicolon at the end too. For instance
        // 5 of a type 1 item it would start with 77;1;5;. The instance is assigned during
        // creation, so it is taken from the tag, and whole texts are compared because the name
        // holds semicolons itself.
        const std::string object = "77;" + std::to_string(e.type) + ";" + std::to_string(record->Instance) + ";" +
                                   name + ";";
        EXPECT_NE(std::find(device->records.begin(), device->records.end(), object), device->records.end());
    }
    // Equal counts show that each tag was handed over once, with no extra records beside the ones
    // looked up above.
    EXPECT_EQ(device->records.size(), db.TagCount());
    EXPECT_EQ(db.Modified(), 1);

    const std::string path = home_.path() + "/OPC_Tags.csv";
    ASSERT_EQ(SaveTagDocument(db, path), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const TagRecord* temp = db.FindTag(std::string("\\") + kServerName + "\\" + kTempItem);
    ASSERT_NE(temp, nullptr);
    // A row of the saved document holds the name, type, instance and the name again, ended by CR
    // LF. The file is read in binary mode so that the line end is compared as written.
    const std::string row = std::string("\\") + kServerName + "\\" + kTempItem + ",1," +
                            std::to_string(temp->Instance) + ",\\" + kServerName + "\\" + kTempItem + "\r\n";
    EXPECT_NE(text.str().find(row), std::string::npos) << text.str().substr(0, 400);
}

} // namespace
