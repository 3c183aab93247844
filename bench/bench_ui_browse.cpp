// Browsing and mapping a node-opcua server of 10,000 items through the
// dialogs: the tag browser from selecting the server to its full item list,
// automatic creation of every item through the sheet, and the largest gap
// between two processed events of the window's thread meanwhile.
//
//   bench_ui_browse [items]      (default 10000; runs itself in private
//                                 network namespaces, needs root)
#include <sys/wait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/gateway/gateway.h"
#include "engine/gateway/real_parts.h"
#include "engine/temp_home.h"
#include "ui/autocreate/auto_create_sheet.h"
#include "ui/autocreate/select_server_page.h"
#include "ui/browse/item_list_model.h"
#include "ui/browse/server_browse_tree.h"
#include "ui/browse/tag_select_dialog.h"
#include "ui/browse/interop/browse_peers.h"
#include "ui_test_support.h"

namespace {

// Largest gap between two timer events of the window's thread.
class GapMeter {
public:
    // The timer fires about every millisecond while the thread is free, so an undisturbed run
    // reads about 1 ms, not 0. It ticks only while the thread that made the object processes
    // events.
    GapMeter() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            // The first tick after Start has no predecessor and only sets the mark. Ticks at 2, 3
            // and 45 ms give a worst gap of 42 ms.
            if (last_ >= 0)
                worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
    }
    void Start() {
        worst_ = 0;
        last_ = -1;
        clock_.start();
        timer_.start();
    }
    double StopMs() {
        timer_.stop();
        return static_cast<double>(worst_) / 1e6;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 worst_ = 0;
};

// The progress dialog's modal part: the window's event loop while the worker runs.
class EventLoopTagLoad : public TagLoadDialog {
public:
    void SetRange(int) override {}
    void SetPosition(int) override {}
    void SetStatusText(const std::string&) override {}
    void SetCounterText(const std::string&) override {}
    // Never asks to stop, so a load is not cancelled halfway and the figures cover the full item
    // list.
    bool Continue() const override { return true; }
    void RunModal(const std::function<bool()>& workerDone) override { uitest::WaitFor(workerDone, 600000); }
};

// Does nothing and returns at once from each call, so the creation time holds no work of a real
// device.
struct NoDevice : GatewayDevice {
    int StartDevice(bool) override { return 0; }
    void StopDevice() override {}
    int SaveObjectsFile() override { return 0; }
    bool DeviceChanged() const override { return false; }
    int32_t DeviceInstance() const override { return 1; }
    void DeleteObject(int32_t, int32_t, int32_t) override {}
    int WriteProperties(const std::vector<PropertyWrite>&) override { return 0; }
    int InsertObjects(char**, int32_t*, int) override { return 0; }
};

// Finds the bench server in the tree, or gives null when it is not listed under My Computer.
// Branches fill in the background, so each lookup waits until no fill is running.
QTreeWidgetItem* RegisteredServer(ServerBrowseTree& tree) {
    QTreeWidgetItem* mine = nullptr;
    // The condition also stores the item, so the wait ends with mine set. The lookup is tried only
    // once the fills are done.
    uitest::WaitFor([&] { return tree.FillsRunning() == 0 && (mine = tree.FindChild(nullptr, "My Computer")); });
    // Expanding starts the fill of this branch, hence the second wait before its children are
    // searched.
    mine->setExpanded(true);
    uitest::WaitFor([&] { return tree.FillsRunning() == 0; });
    return tree.FindChild(mine, browsetest::kServerName);
}

double Seconds(QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

int Run(int items) {
    // Declared first and so destroyed last: the peers and the gateway below are gone before the
    // temporary home is.
    TempHome home;
    browsetest::BrowsePeers peers({"--bench", std::to_string(items), "--rate", "1000"});
    if (const std::string failed = peers.Start(); !failed.empty()) {
        std::fprintf(stderr, "peers: %s\n", failed.c_str());
        return 1;
    }
    std::printf("server: node-opcua with %d bench items (+ its test items), registered at the discovery server\n",
                items);

    GatewayHooks hooks;
    // Only the device and the progress dialog are replaced. The connections are the real ones, so
    // browsing and creation talk to the started server.
    hooks.MakeDevice = [] { return std::make_unique<NoDevice>(); };
    hooks.MakeOpc = [] { return MakeOpcConnections(); };
    hooks.MakeTagLoadDialog = [](TagLoadMode) { return std::make_unique<EventLoopTagLoad>(); };
    Gateway gateway(hooks);
    GapMeter gaps;

    {
        // The enclosing block destroys the dialog before the connections it works on are removed
        // below.
        TagSelectDialog dialog(gateway.Opc());
        dialog.show();
        QTreeWidgetItem* server = RegisteredServer(*dialog.Tree());
        if (!server) {
            std::fprintf(stderr, "the server is not under My Computer\n");
            return 1;
        }
        for (const char* round : {"first (connect and browse)", "again (open connection)"}) {
            gaps.Start();
            QElapsedTimer t;
            t.start();
            // Selecting the item that is already current emits no change signal in Qt. Clearing
            // the selection first makes the second round list the items again.
            dialog.Tree()->setCurrentItem(nullptr);
            dialog.Tree()->setCurrentItem(server);
            uitest::WaitFor([&] { return dialog.ListingsRunning() == 0; }, 600000);
            const double s = Seconds(t);
            std::printf("tag browser, %s: %lld items listed in %.3f s (goal < 2 s); largest event gap %.1f ms\n",
                        round, static_cast<long long>(dialog.Items().Names().size()), s, gaps.StopMs());
        }
    }
    // Creation is to start without the connection that the browsing rounds left open.
    gateway.Opc().RemoveAllConnections();

    QElapsedTimer t;
    // RunAutoCreateSheet below blocks until the sheet closes, so the steps that operate the sheet
    // are queued beforehand and run inside its event loop. The first wait lasts until the sheet is
    // the active modal widget.
    QTimer::singleShot(0, [&] {
        AutoCreateSheet* sheet = nullptr;
        uitest::WaitFor([&] { return (sheet = qobject_cast<AutoCreateSheet*>(QApplication::activeModalWidget())); });
        ServerBrowseTree* tree = sheet->ServerPage()->Tree();
        tree->setCurrentItem(RegisteredServer(*tree));
        // Both clocks start only after the server is selected, so opening the sheet and filling
        // its tree are not counted. The time is read once RunAutoCreateSheet has returned.
        gaps.Start();
        t.start();
        sheet->accept();
    });
    RunAutoCreateSheet(nullptr, gateway);
    const double s = Seconds(t);
    std::printf("automatic creation through the sheet: %zu tags in %.3f s (goal < 5 s); largest event gap %.1f ms "
                "(goal <= 100 ms)\n",
                gateway.Database().TagCount(), s, gaps.StopMs());
    gateway.Close();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (!std::getenv("PONTYX_SOURCE_DIR")) {
        const std::string here = __FILE__;
        // Cuts the path before its last "/bench/": /src/x/bench/bench_ui_browse.cpp gives /src/x.
        // It must be set before SourceDir is called below, and the process started there inherits
        // it.
        setenv("PONTYX_SOURCE_DIR", here.substr(0, here.rfind("/bench/")).c_str(), 1);
    }
    // The outer run only starts the script with this program and the item count, then passes on
    // its exit status. The script has to set PONTYX_ISOLATED for the inner run, or that run would
    // start the script again.
    if (!std::getenv("PONTYX_ISOLATED")) {
        const std::string script = SpawnedProcess::SourceDir() + "/tests/ui/browse/isolated_network.sh";
        const std::string command = "sh '" + script + "' '" + argv[0] + "' " + std::to_string(items);
        const int status = std::system(command.c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
            std::printf("bench_ui_browse: skipped (needs root for a private network namespace)\n");
        // A shell that did not exit normally, for instance one ended by a signal, has no exit
        // status and counts as 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    // Must come before QApplication is constructed, which picks the platform plugin. A platform
    // already set is kept, so the dialogs can also be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Run(items);
}
