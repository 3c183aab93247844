#include "ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace uitest {
namespace {

// Polls for the active modal widget on a timer owned by the application.
void Watch(std::function<bool(QWidget*)> act, int timeoutMs) {
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, act, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if ((modal && modal->isVisible() && act(modal)) || clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(5);
}

} // namespace

void AnswerNextMessageBox(QMessageBox::StandardButton button, SeenBox* seen, int timeoutMs) {
    Watch(
        [button, seen](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box)
                return false;
            if (seen) {
                seen->shown = true;
                seen->caption = box->windowTitle();
                seen->text = box->text();
                seen->icon = box->icon();
                seen->buttons = box->standardButtons();
            }
            if (QAbstractButton* b = box->button(button))
                b->click();
            else
                box->reject();
            return true;
        },
        timeoutMs);
}

void OnNextModal(std::function<void(QWidget*)> act, int timeoutMs) {
    Watch(
        [act](QWidget* modal) {
            act(modal);
            return true;
        },
        timeoutMs);
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return done();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace uitest
