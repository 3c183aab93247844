// Renders the main window (demo document, live values of the built-in
// simulation server, device on a loopback port) and every dialog of the
// main window to PNG files in the folder given as the first argument.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTreeView>

#include <cstdio>

#include "bench_ui_fixture.h"
#include "engine/gateway/gateway.h"
#include "ui/about_dialog.h"
#include "ui/debug_list_ctrl.h"
#include "ui/main_frame.h"
#include "ui/select_object_dialog.h"
#include "ui/splash_window.h"
#include "ui/tag_edit_dialog.h"
#include "ui/tag_list_model.h"
#include "ui/tag_load_dialog.h"
#include "ui/tag_tree_view.h"

namespace {

// Set once in main() before the first Save(), which builds every file path from it.
QString g_out;
// Counts pictures that could not be written; any count above zero makes the exit code 1.
int g_failures = 0;

// Runs the event loop in slices of up to 10 ms until ms have passed, so paints, timers and queued
// signals are handled between the steps of main().
void Pump(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Shows the widget and gives it 50 ms to lay out and paint before the grab. A failed write is
// counted, not fatal, so the remaining pictures are still taken. The widget stays visible; hiding
// it is up to the caller.
void Save(QWidget& widget, const char* name) {
    widget.show();
    Pump(50);
    const QString path = QDir(g_out).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// Values of the demo's simulation server shown in the list.
bool ListShowsValues(ui::MainFrame& frame) {
    const ui::TagListModel& model = frame.ListModel();
    // State texts such as "* waiting *" start with an asterisk. One tag row (Kind 0) with another
    // text is enough; an empty list or one with folders only gives false.
    for (int row = 0; row < model.RowCount(); ++row)
        if (model.Row(row).Kind == 0 && !model.Row(row).ValueText.startsWith(QLatin1Char('*')))
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Checked before QApplication is built, so a wrong call gets its usage text without needing a
    // display. Exit code 2 keeps it apart from 1, a failed picture.
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot_main_window <output folder>\n");
        return 2;
    }
    QApplication app(argc, argv);
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    const std::string home = bench::MakeDemoHome(bench::FreeUdpPort(), 4711);

    ui::MainFrame frame;
    frame.Create();
    frame.RestoreWindowState();
    frame.resize(1000, 640);
    frame.RaiseWindow();
    // The first server node with its tags, values live.
    if (QTreeWidgetItem* server = frame.Tree().topLevelItem(0)) {
        // The tree fills a node when it is expanded, so each level is expanded before its children
        // are counted or selected.
        server->setExpanded(true);
        for (int i = 0; i < server->childCount(); ++i) {
            server->child(i)->setExpanded(true);
        }
        if (server->childCount() > 0 && server->child(0)->childCount() > 0)
            frame.Tree().setCurrentItem(server->child(0)->child(0));
    }
    QElapsedTimer clock;
    clock.start();
    // Waits up to 5 seconds for the first live value. After that the pictures are taken anyway,
    // with whatever the list shows.
    while (!ListShowsValues(frame) && clock.elapsed() < 5000)
        Pump(50);
    // One tag row selected, as after a click on it.
    if (frame.ListModel().RowCount() > 1)
        frame.List().setCurrentIndex(frame.ListModel().index(1, 0));
    Pump(300);
    Save(frame, "main_window");

    {
        ui::TagLoadWindow load(&frame, TagLoadMode::Load);
        load.SetRange(24);
        // Position 9 of 24 matches the counter text below: nine tags are done and the tenth is in
        // work.
        load.SetPosition(9);
        load.SetStatusText("Creating BACnet Object for OPC Tag\r\n\\Halvorn.Simulation.1\\Plant.Boiler1.Pressure");
        load.SetCounterText("Item 10 of 24");
        // Taken while the window runs modally and shows the stored progress.
        bool saved = false;
        // RunModal() blocks until saved is true, so the picture has to come from a timer. With
        // load as the context object, the call is dropped if the window is gone by then.
        QTimer::singleShot(200, &load, [&] {
            Save(load, "tag_load_dialog");
            saved = true;
        });
        load.RunModal([&] { return saved; });
    }
    {
        ui::TagEditDialog add(&frame, frame.GatewayRef().Database(), frame.GatewayRef().Opc());
        Save(add, "tag_edit_dialog_add");
        add.hide();
        // Passing a tag name, object type 2 and instance 0 opens the dialog in edit mode; without
        // them, as above, it is in add mode.
        ui::TagEditDialog edit(&frame, frame.GatewayRef().Database(), frame.GatewayRef().Opc(),
                               "\\Halvorn.Simulation.1\\Plant.Boiler1.Pressure", 2, 0);
        Save(edit, "tag_edit_dialog_edit");
        edit.hide();
    }
    {
        ui::SelectObjectDialog select(&frame);
        Save(select, "select_object_dialog");
        select.hide();
    }
    {
        ui::AboutDialog about(&frame);
        Save(about, "about_dialog");
        about.hide();
    }
    {
        QMessageBox question(QMessageBox::Warning, QStringLiteral("Halvorn OPC Client"),
                             QStringLiteral("Would you like to save your changes!"),
                             QMessageBox::Yes | QMessageBox::No, &frame);
        // Shown by Save() instead of exec(), so nothing waits here for a button.
        Save(question, "save_question");
        question.hide();
    }
    {
        auto* splash = new ui::SplashWindow(&frame, 60000);
        Save(*splash, "splash");
        splash->close();
    }
    // Closed before the demo folder is removed, so that no files are deleted under a running
    // gateway.
    frame.GatewayRef().Close();
    std::filesystem::remove_all(home);
    return g_failures == 0 ? 0 : 1;
}
