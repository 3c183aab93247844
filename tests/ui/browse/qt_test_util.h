// Helpers of the browse dialog tests: the application object, waiting on
// the event loop, and message boxes recorded and closed as they appear.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <thread>
#include <vector>

inline QApplication& QtApp() {
    static int argc = 1;
    static char name[] = "ui_browse_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the event loop until done() or the time is up; done()'s last answer.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct SeenBox {
    QString caption;
    QString text;
};

// Runs action; every message box shown meanwhile is recorded and closed.
inline std::vector<SeenBox> WithMessageBoxes(const std::function<void()>& action) {
    std::vector<SeenBox> seen;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                seen.push_back({box->windowTitle(), box->text()});
                box->done(QMessageBox::Ok);
            }
    });
    timer.start();
    action();
    timer.stop();
    return seen;
}
