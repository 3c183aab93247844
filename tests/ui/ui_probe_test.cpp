// The window probe: its requests against a small window, and a request line
// that is too long over the real socket.
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QMainWindow>
#include <QMenuBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "../platform/temp_dir.h"
#include "ui/ui_probe.h"
#include "ui_test_support.h"

namespace {

// One shown window with everything the requests name: a File menu, a two-level tree and a
// model-backed list. The probe is the last member, so it is built after the window it is given and
// destroyed before it.
struct ProbedWindow {
    ProbedWindow() : probe(window) {
        window.setWindowTitle(QStringLiteral("Probed"));
        QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
        // In menu text the ampersand marks the mnemonic and the part after the tab is the
        // shortcut. The request says plain "Run", so the lookup has to match without either.
        ran = file->addAction(QStringLiteral("&Run\tCtrl+R"));
        QObject::connect(ran, &QAction::triggered, [this] { ++runs; });
        file->addAction(QStringLiteral("&Greyed"))->setEnabled(false);
        auto* pane = new QWidget(&window);
        auto* layout = new QVBoxLayout(pane);
        tree = new QTreeWidget(pane);
        tree->setObjectName(QStringLiteral("tree"));
        auto* top = new QTreeWidgetItem(tree, {QStringLiteral("Top")});
        new QTreeWidgetItem(top, {QStringLiteral("Inner")});
        rows.setHorizontalHeaderLabels({QStringLiteral("A"), QStringLiteral("B")});
        // A tab also separates the cells of a row in the reply. The one inside this cell must
        // therefore come back as a space, giving "one", a tab, then "tab here".
        rows.appendRow({new QStandardItem(QStringLiteral("one")), new QStandardItem(QStringLiteral("tab\there"))});
        auto* list = new QTreeView(pane);
        list->setObjectName(QStringLiteral("list"));
        list->setModel(&rows);
        layout->addWidget(tree);
        layout->addWidget(list);
        window.setCentralWidget(pane);
        window.resize(400, 400);
        window.show();
    }
    QMainWindow window;
    QStandardItemModel rows;
    QTreeWidget* tree = nullptr;
    QAction* ran = nullptr;
    int runs = 0;
    ui::UiProbe probe;
};

TEST(UiProbeTest, AnswersItsRequestsAndRefusesTheRest) {
    ProbedWindow w;
    // The active flag in the first expected reply is read from the window, because the desktop
    // decides whether it gets the focus.
    struct Case {
        QString request;
        QStringList reply;
    } cases[] = {
        {QStringLiteral("window"), {QStringLiteral("shown 1 active %1 title Probed").arg(w.window.isActiveWindow())}},
        {QStringLiteral("rows\tlist"), {QStringLiteral("one\ttab here")}},
        {QStringLiteral("rows\tnone"), {QStringLiteral("ERR no such view")}},
        {QStringLiteral("select\ttree\tTop\tInner"), {QStringLiteral("OK")}},
        {QStringLiteral("select\ttree\tTop\tOuter"), {QStringLiteral("ERR no such node")}},
        {QStringLiteral("menu\tFile\tGreyed"), {QStringLiteral("ERR item disabled")}},
        {QStringLiteral("menu\tFile\tGone"), {QStringLiteral("ERR no such item")}},
        {QStringLiteral("menu\tEdit\tRun"), {QStringLiteral("ERR no such menu")}},
        {QStringLiteral("menu\tFile"), {QStringLiteral("ERR unknown request")}},
        {QStringLiteral(""), {QStringLiteral("ERR unknown request")}},
        {QStringLiteral("menu\tFile\tRun"), {QStringLiteral("OK")}},
    };
    // The cases share one window and run in order, so the refused selection of "Outer" also shows
    // that "Inner" stays current.
    for (const Case& c : cases)
        EXPECT_EQ(w.probe.Answer(c.request), c.reply) << c.request.toStdString();
    ASSERT_TRUE(w.tree->currentItem());
    EXPECT_EQ(w.tree->currentItem()->text(0), QStringLiteral("Inner"));
    // No events have run since the reply, so a direct trigger inside Answer would already show
    // here as 1.
    EXPECT_EQ(w.runs, 0) << "the item runs after the reply has gone";
    EXPECT_TRUE(uitest::WaitFor([&] { return w.runs == 1; }, 1000));
}

TEST(UiProbeTest, OverlongRequestIsRefusedAndTheConnectionClosed) {
    ProbedWindow w;
    TempDir dir;
    ASSERT_TRUE(w.probe.Listen(QString::fromStdString(dir.file("probe.sock"))));
    QLocalSocket client;
    client.connectToServer(QString::fromStdString(dir.file("probe.sock")));
    ASSERT_TRUE(client.waitForConnected(2000));
    QByteArray replies;
    QObject::connect(&client, &QLocalSocket::readyRead, [&] { replies += client.readAll(); });
    client.write("window\n");
    // A reply ends with an empty line, hence two newlines in a row.
    ASSERT_TRUE(uitest::WaitFor([&] { return replies.endsWith("\n\n"); }, 2000));
    EXPECT_TRUE(replies.startsWith("shown 1 ")) << replies.toStdString();
    // Emptied so that the last check sees the refusal and nothing before it.
    replies.clear();
    // No newline is sent, so the refusal must come from the length alone and not from a finished
    // line.
    client.write(QByteArray(600, 'x'));
    EXPECT_TRUE(uitest::WaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }, 2000));
    EXPECT_EQ(replies, QByteArray("ERR request too long\n\n"));
}

} // namespace
