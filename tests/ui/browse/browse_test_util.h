// Message boxes of the browse dialog tests: every box shown while an action
// runs is recorded and closed.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <vector>

struct ShownBox {
    QString caption;
    QString text;
};

inline std::vector<ShownBox> WithMessageBoxes(const std::function<void()>& action) {
    std::vector<ShownBox> seen;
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
