// A local-socket query of a running window for tests from outside the
// process, started only when PONTYX_UI_PROBE names the socket path.  One
// request per line, its fields separated by tabs; each reply is its lines
// and then an empty line:
//   window                     "shown 1 active 0 title <window title>"
//   rows <view>                one line per row the view shows now, its
//                              cells separated by tabs (the texts as drawn)
//   select <tree> <text>...    "OK" once the node at that path of node
//                              texts is expanded to and made current
//   menu <menu> <item>         "OK" and the item is triggered as a click
//                              would (texts without '&')
// Views and trees are named by their object names.  Anything else, an
// absent or disabled target, or a line over 512 bytes gets "ERR ...".
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class QMainWindow;

namespace ui {

inline constexpr const char* kUiProbeVariable = "PONTYX_UI_PROBE";

class UiProbe : public QObject {
    Q_OBJECT
public:
    explicit UiProbe(QMainWindow& window);
    ~UiProbe() override;

    // Listens on path (a stale socket file is replaced); false, logged, when it cannot.
    bool Listen(const QString& path);
    // The reply lines of one request (without the closing empty line).
    QStringList Answer(const QString& request);

private:
    void OnConnection();
    void OnReadable(QLocalSocket* socket);
    QStringList VisibleRows(const QString& viewName) const;
    QStringList SelectNode(const QString& treeName, const QStringList& path);
    QStringList TriggerMenuItem(const QString& menuText, const QString& itemText);

    QMainWindow& window_;
    QLocalServer* server_ = nullptr;
};

} // namespace ui
