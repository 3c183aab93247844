#include "portconfig/widget_host.h"

#include "platform/log.h"

#include <QApplication>
#include <QThread>

#include <cstdlib>

namespace {

bool DisplayExists() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// A caller without any application object gets one that lives as long as
// the process.
QApplication* OwnApplication() {
    static int argc = 1;
    static char name[] = "kelvane";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

} // namespace

bool DialogsAvailable(const char* what) {
    QCoreApplication* core = QCoreApplication::instance();
    if (!core) {
        if (!DisplayExists()) {
            LogMessage(LogInfo, "%s: no display, nothing is shown", what);
            return false;
        }
        core = OwnApplication();
    }
    if (!qobject_cast<QApplication*>(core)) {
        LogMessage(LogInfo, "%s: the program runs without windows, nothing is shown", what);
        return false;
    }
    if (QThread::currentThread() != core->thread()) {
        LogMessage(LogError, "%s: dialogs can only be shown on the thread of the windows", what);
        return false;
    }
    return true;
}

QWidget* ForegroundWindow() { return QApplication::activeWindow(); }
