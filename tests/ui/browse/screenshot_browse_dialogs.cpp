// screenshot_browse_dialogs <folder>: PNG pictures of the options, browse,
// tag select and automatic creation dialogs with real content.  Runs itself
// again inside isolated_network.sh so that the network tree shows a machine
// announced by DNS-SD and "My Computer" a server registered at a discovery
// server; without root it shows what this machine has (the simulation servers).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeView>

#include "../../engine/temp_home.h"
#include "engine/gateway/real_parts.h"
#include "interop/browse_peers.h"
#include "browse_test_util.h"
#include "ui_test_support.h"
#include "ui/autocreate/auto_create_sheet.h"
#include "ui/autocreate/select_server_page.h"
#include "ui/browse/browse_network_dialog.h"
#include "ui/browse/item_list_model.h"
#include "ui/browse/network_browse_tree.h"
#include "ui/browse/server_browse_tree.h"
#include "ui/browse/server_selection_dialog.h"
#include "ui/browse/tag_select_dialog.h"
#include "ui/options/options_dialog.h"

namespace {

// Set by main before Render runs and read by Save, which joins it with a file name: "out" and
// "browse_options.png" give "out/browse_options.png".
std::string g_folder;

void Save(QWidget& widget, const char* name) {
    widget.show();
    // The condition is never true, so this waits out the full 150 ms, giving the dialog time to be
    // laid out before it is grabbed.
    uitest::WaitFor([] { return false; }, 150);
    const std::string path = g_folder + "/" + name;
    if (!widget.grab().save(QString::fromStdString(path)))
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    else
        std::printf("%s\n", path.c_str());
}

// Expands the child labelled label (top level when parent is null) and waits for its fill.
QTreeWidgetItem* Open(BrowseTreeView& tree, QTreeWidgetItem* parent, const QString& label) {
    // Stays null when the label does not turn up within 10 s; callers have to cope with that.
    QTreeWidgetItem* item = nullptr;
    // The lookup counts only while no fill is running, since a running fill may still add the
    // child; the condition itself stores the item it finds.
    uitest::WaitFor([&] { return tree.FillsRunning() == 0 && (item = tree.FindChild(parent, label)) != nullptr; }, 10000);
    if (item) {
        // Expanding starts the fill of this node, so the second wait has to come after it.
        item->setExpanded(true);
        uitest::WaitFor([&] { return tree.FillsRunning() == 0; }, 10000);
    }
    return item;
}

// Null for a null item as well as for one without children, so the result of a failed Open can be
// passed straight in.
QTreeWidgetItem* FirstChild(QTreeWidgetItem* item) { return item && item->childCount() ? item->child(0) : nullptr; }

int Render(bool withPeers) {
    // Declared first and therefore destroyed last, after the peers, the OPC connections and the
    // dialogs.
    TempHome home;
    std::unique_ptr<browsetest::BrowsePeers> peers;
    if (withPeers) {
        peers = std::make_unique<browsetest::BrowsePeers>();
        const std::string failed = peers->Start();
        // An empty string means the peers started. Otherwise they are dropped and the pictures are
        // made without them.
        if (!failed.empty()) {
            std::fprintf(stderr, "peers: %s\n", failed.c_str());
            peers.reset();
        }
    }
    const QString machine = QString::fromStdString(browsetest::HostName());
    // Decided after the start attempt, so failed peers also lead to the simulation server's name.
    const QString server = peers ? browsetest::kServerName : "Halvorn.Simulation.1";

    {
        OptionsDialog options;
        Save(options, "browse_options.png");
    }
    // Outlives the tag select dialog, which is given a reference to it.
    auto opc = MakeOpcConnections();
    {
        TagSelectDialog dialog(*opc);
        dialog.resize(640, 420);
        QTreeWidgetItem* mine = Open(*dialog.Tree(), nullptr, ServerBrowseTree::MyComputerText());
        QTreeWidgetItem* network = Open(*dialog.Tree(), nullptr, ServerBrowseTree::NetworkText());
        Open(*dialog.Tree(), network, machine);
        // Selecting the server starts the listing of its items, which the next line waits for.
        dialog.Tree()->setCurrentItem(dialog.Tree()->FindChild(mine, server));
        uitest::WaitFor([&] { return dialog.ListingsRunning() == 0; }, 30000);
        // indexOf gives -1 when the item is not listed; max turns that into row 0.
        const int row = std::max<int>(0, static_cast<int>(dialog.Items().Names().indexOf("ns=2;s=Plant.Boiler1.Temp")));
        dialog.ItemList()->setCurrentIndex(dialog.ItemList()->model()->index(row, 0));
        dialog.ItemList()->scrollTo(dialog.ItemList()->currentIndex());
        Save(dialog, "browse_tag_select.png");
    }
    {
        BrowseNetworkDialog dialog("");
        dialog.resize(340, 420);
        QTreeWidgetItem* top = nullptr;
        // topLevelItem(0) is null while the tree is empty, so this ends with a first entry or
        // after 10 s. In the latter case nothing is selected.
        uitest::WaitFor([&] { return dialog.Tree()->FillsRunning() == 0 && (top = dialog.Tree()->topLevelItem(0)); }, 10000);
        uitest::WaitFor([&] { return dialog.Tree()->FillsRunning() == 0; }, 10000);
        if (top)
            dialog.Tree()->setCurrentItem(top);
        Save(dialog, "browse_network.png");
    }
    {
        ServerSelectionDialog dialog;
        uitest::WaitFor([&] { return dialog.ListingsRunning() == 0; }, 10000);
        // The combo box is found by its object name, and the result is used unchecked, so the
        // dialog must keep that name.
        dialog.findChild<QComboBox*>("1034")->setCurrentIndex(0);
        Save(dialog, "browse_server_selection.png");
    }
    {
        AutoCreateSheet sheet;
        sheet.resize(560, 480);
        ServerBrowseTree* tree = sheet.ServerPage()->Tree();
        QTreeWidgetItem* mine = Open(*tree, nullptr, ServerBrowseTree::MyComputerText());
        QTreeWidgetItem* network = Open(*tree, nullptr, ServerBrowseTree::NetworkText());
        QTreeWidgetItem* remote = Open(*tree, network, machine);
        // Prefers the server below the machine's network node and falls back to "My Computer" if
        // that node was not found. If the server is missing there too, the first child of "My
        // Computer" is selected.
        QTreeWidgetItem* chosen = remote ? tree->FindChild(remote, server) : tree->FindChild(mine, server);
        tree->setCurrentItem(chosen ? chosen : FirstChild(mine));
        Save(sheet, "browse_autocreate_server.png");
        // The same sheet is used again, so the rules page is pictured with the server chosen
        // above.
        sheet.Tabs()->setCurrentIndex(1);
        Save(sheet, "browse_autocreate_rules.png");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    g_folder = argv[1];
    // With either variable set, this process draws the pictures itself; that is what ends the
    // chain of reruns.
    if (!std::getenv("PONTYX_ISOLATED") && !std::getenv("PONTYX_NO_ISOLATION")) {
        const std::string script = SpawnedProcess::SourceDir() + "/tests/ui/browse/isolated_network.sh";
        const std::string command = "sh '" + script + "' '" + argv[0] + "' '" + g_folder + "'";
        const int status = std::system(command.c_str());
        // Exit code 77 means there was no namespace, and the pictures are then made here. Any
        // other exit code is final: 0 from the inner run ends this one with 0. A run ended by a
        // signal also falls through.
        if (WIFEXITED(status) && WEXITSTATUS(status) != 77)
            return WEXITSTATUS(status);
        std::fprintf(stderr, "no network namespace: pictures without network peers\n");
    }
    // Has to precede the QApplication, which picks its platform plugin when constructed. A value
    // set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Render(std::getenv("PONTYX_ISOLATED") != nullptr);
}
