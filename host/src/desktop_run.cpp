/*
 * Runs the gateway's main window under Qt until it closes. Requests from outside the window, such
 * as a service stop, a signal or a message to the instance server, end up as calls on the frame in
 * the Qt event loop. The handlers set here refer to objects local to RunDesktop, so they are
 * removed again before it returns.
 */
#include "desktop_run.h"

#include <cstdlib>

#include <QApplication>
#include <QTimer>

#include "bacnet/host_flags.h"
#include "headless_run.h"
#include "host_message.h"
#include "service_module.h"
#include "single_instance.h"
#include "ui/main_frame.h"
#include "ui/message_box_unless_service.h"
#include "ui/splash_window.h"
#include "ui/ui_probe.h"

namespace {

// A variable that is set but empty counts as not set.
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Closes the window from the Qt thread.
void PostClose(ui::MainFrame& frame) {
    QMetaObject::invokeMethod(&frame, [&frame] { frame.close(); }, Qt::QueuedConnection);
}

} // namespace

bool DesktopAvailable() { return !NoDesktop() && (Set("DISPLAY") || Set("WAYLAND_DISPLAY")); }

void RunDesktop() {
    // QApplication keeps references to argc and argv, so both must outlive it; static storage
    // ensures that.
    static int argc = 1;
    static char name[] = "pontyx";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ui::InstallEngineMessageBoxes();
    SetHostMessageHandler([](const std::string& text, const std::string& caption) {
        return ui::MessageBoxUnlessService(text, caption, ui::kMbOk | ui::kMbIconExclamation);
    });
    {
        // The frame is declared before the instance server and the timer, so they are destroyed
        // first and cannot call a frame that is gone.
        ui::MainFrameParts parts;
        parts.RetryFailedStart = [] { return ServiceModule().RunsAsService; };
        parts.ServiceModeInstalled = ServiceModule().ServiceModeInstalled;
        ui::MainFrame frame(std::move(parts));
        InstanceServer instance([&frame] {
            QMetaObject::invokeMethod(&frame, [&frame] { frame.RaiseWindow(); }, Qt::QueuedConnection);
        });
        instance.Listen();
        SetServiceStopHandler([&frame] { PostClose(frame); });
        // Ctrl-C and SIGTERM only set the stop request; the window closes on it.
        QTimer stopWatch;
        QObject::connect(&stopWatch, &QTimer::timeout, &frame, [&frame] {
            if (StopRequested()) {
                // Cleared before closing so that the next tick, 100 ms later, does not close the
                // window a second time for the same request.
                ResetStopRequest();
                frame.close();
            }
        });
        stopWatch.start(100);

        frame.Create();
        // Tests query the running window through this socket (ui/ui_probe.h).
        if (const char* probePath = std::getenv(ui::kUiProbeVariable); probePath && *probePath)
            (new ui::UiProbe(frame))->Listen(QString::fromLocal8Bit(probePath));
        frame.RestoreWindowState();
        frame.RaiseWindow();
        new ui::SplashWindow(&frame);
        app.exec();
        // The handler captures the frame by reference, so it must go before this block ends and
        // destroys the frame.
        SetServiceStopHandler(nullptr);
    }
    SetHostMessageHandler(nullptr);
    ui::UninstallEngineMessageBoxes();
}
