// The QApplication of the widget tests: offscreen, made once.
#pragma once

#include <QApplication>

#include <cstdlib>

inline void EnsureDialogApp() {
    if (QApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "portconfig_dialog_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}
