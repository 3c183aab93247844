#include "portconfig/widget_host.h"

#include "platform/log.h"

#include <QApplication>
#include <QThread>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A display that a new QApplication can open: Qt ends the process when it
// cannot, so a local X display must have its socket and a Wayland display
// its socket in the runtime folder.
bool DisplayExists() {
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (wayland[0] == '/' ? Exists(wayland) : runtime && Exists(std::string(runtime) + "/" + wayland))
            return true;
    }
    const char* x = std::getenv("DISPLAY");
    if (!x || !*x)
        return false;
    if (x[0] != ':')
        return true; // a remote display: reachable or not, only Qt can tell
    const std::string number = std::string(x + 1).substr(0, std::string(x + 1).find('.'));
    return Exists("/tmp/.X11-unix/X" + number);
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
