/*
 * Lets a local client read and drive the main window through a text protocol on a local socket. A
 * request is one line of tab-separated fields; OnReadable takes each complete line, Answer chooses
 * the handler by verb and field count, and the answer's lines go back followed by an empty one.
 * Failures come back as a line starting with ERR. Handlers find views by object name, and a menu
 * command is put off until the event loop runs again, so that its reply is written first.
 */
#include "ui/ui_probe.h"

#include <QAbstractItemView>
#include <QAction>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QTreeWidget>

#include "platform/log.h"
#include "ui/shown_rows.h"

namespace ui {
namespace {

constexpr qsizetype kMaxRequest = 512;

// A menu or item text as read: no mnemonic marks, no accelerator part.
QString PlainText(const QAction& action) {
    QString text = action.text();
    // The text &Open, a tab and Ctrl+O becomes Open.
    text.remove(QLatin1Char('&'));
    return text.section(QLatin1Char('\t'), 0, 0).trimmed();
}

// Cells are tab separated and rows are lines: neither may occur inside one.
QString CellText(QString text) {
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return text;
}

QStringList Error(const char* text) { return {QStringLiteral("ERR ") + QLatin1String(text)}; }

} // namespace

// The window is the parent, so the probe is deleted with it.
UiProbe::UiProbe(QMainWindow& window) : QObject(&window), window_(window) {}

UiProbe::~UiProbe() = default;

bool UiProbe::Listen(const QString& path) {
    server_ = new QLocalServer(this);
    // The option applies to the socket that listen creates, so it is set before.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // On Unix a socket file left by a crashed run would make listen fail.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        LogMessage(LogError, "UI probe: cannot listen on %s: %s", qPrintable(path),
                   qPrintable(server_->errorString()));
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &UiProbe::OnConnection);
    return true;
}

void UiProbe::OnConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
    }
}

void UiProbe::OnReadable(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        // canReadLine has seen a line end, so a piece without one was cut by the size limit.
        const QByteArray line = socket->readLine(kMaxRequest + 2);
        if (!line.endsWith('\n')) {
            socket->write("ERR request too long\n\n");
            socket->disconnectFromServer();
            return;
        }
        QByteArray reply;
        for (const QString& text : Answer(QString::fromUtf8(line).trimmed()))
            reply += text.toUtf8() + '\n';
        // The empty line ends the reply; an answer with no rows is this line alone.
        socket->write(reply + '\n');
    }
    // No complete line is left here, so this is a request still growing past the limit.
    if (socket->bytesAvailable() > kMaxRequest) {
        socket->write("ERR request too long\n\n");
        socket->disconnectFromServer();
    }
}

QStringList UiProbe::Answer(const QString& request) {
    // The request arrives trimmed, so an empty last field is gone: "rows" with a tab and no name
    // has one field and is unknown.
    const QStringList fields = request.split(QLatin1Char('\t'));
    const QString& verb = fields.first();
    // The title goes in last, so a %1 within it is not taken as a place for another value.
    if (verb == QLatin1String("window") && fields.size() == 1)
        return {QStringLiteral("shown %1 active %2 title %3")
                    .arg(window_.isVisible() ? 1 : 0)
                    .arg(window_.isActiveWindow() ? 1 : 0)
                    .arg(CellText(window_.windowTitle()))};
    if (verb == QLatin1String("rows") && fields.size() == 2)
        return VisibleRows(fields[1]);
    if (verb == QLatin1String("select") && fields.size() >= 3)
        return SelectNode(fields[1], fields.mid(2));
    if (verb == QLatin1String("menu") && fields.size() == 3)
        return TriggerMenuItem(fields[1], fields[2]);
    return Error("unknown request");
}

QStringList UiProbe::VisibleRows(const QString& viewName) const {
    const auto* view = window_.findChild<QAbstractItemView*>(viewName);
    if (!view || !view->model())
        return Error("no such view");
    const QAbstractItemModel& model = *view->model();
    QStringList rows;
    // A hidden view answers with no rows, not with an error.
    if (!view->isVisible())
        return rows;
    const RowRange shown = ShownRows(*view);
    for (int row = shown.First; row <= shown.Last; ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << CellText(model.index(row, column).data(Qt::DisplayRole).toString());
        rows << cells.join(QLatin1Char('\t'));
    }
    return rows;
}

QStringList UiProbe::SelectNode(const QString& treeName, const QStringList& path) {
    auto* tree = window_.findChild<QTreeWidget*>(treeName);
    if (!tree)
        return Error("no such tree");
    QTreeWidgetItem* node = nullptr;
    // Answer lets in at least one path text, so node is set after the loop. A failed step leaves
    // the nodes opened so far expanded.
    for (const QString& text : path) {
        if (node)
            node->setExpanded(true); // a lazy tree fills the node now
        const int count = node ? node->childCount() : tree->topLevelItemCount();
        QTreeWidgetItem* found = nullptr;
        for (int i = 0; i < count && !found; ++i) {
            QTreeWidgetItem* child = node ? node->child(i) : tree->topLevelItem(i);
            if (child->text(0) == text)
                found = child;
        }
        if (!found)
            return Error("no such node");
        node = found;
    }
    tree->scrollToItem(node);
    tree->setCurrentItem(node);
    return {QStringLiteral("OK")};
}

QStringList UiProbe::TriggerMenuItem(const QString& menuText, const QString& itemText) {
    for (QAction* entry : window_.menuBar()->actions()) {
        if (!entry->menu() || PlainText(*entry) != menuText)
            continue;
        for (QAction* item : entry->menu()->actions()) {
            if (item->isSeparator() || PlainText(*item) != itemText)
                continue;
            // Checked before the OK, as triggering a disabled action does nothing.
            if (!item->isEnabled() || !item->isVisible())
                return Error("item disabled");
            // After the reply has gone: the command may open a modal box.
            QTimer::singleShot(0, item, [item] { item->trigger(); });
            return {QStringLiteral("OK")};
        }
        // The first menu with this text decides; later ones are not searched.
        return Error("no such item");
    }
    return Error("no such menu");
}

} // namespace ui
