/*
 * Lets a test answer modal dialogs that block the code under test, by acting from a timer that
 * fires inside the dialog's own event loop. The public arming functions wrap their task in a
 * callback and pass it to Watch(), which polls the active modal widget until the callback returns
 * true. A watcher therefore has to be armed before the call that opens the dialog. Where a shared
 * record is returned, the callback holds only a weak pointer to it, so releasing the handle ends
 * the watcher.
 */
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace uitest {
namespace {

// Polls for the active modal widget on a timer owned by the application
// until act() handled one, the time is up or stop() says so.
void Watch(std::function<bool(QWidget*)> act, int timeoutMs, std::function<bool()> stop = nullptr) {
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, act, stop, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        // The order matters: stop() comes first, so act() does not run for a released record, and
        // the time check comes last, so a dialog found on the final tick is still handled.
        const bool finished = (stop && stop()) || (modal && modal->isVisible() && act(modal)) ||
                              clock->elapsed() > timeoutMs;
        if (finished) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(5);
}

// Records and answers a box; false when modal is not one.
bool Answer(QWidget* modal, QMessageBox::StandardButton button, SeenBox* seen) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    // Another kind of dialog is left alone, and the watcher goes on polling until a message box is
    // active.
    if (!box)
        return false;
    // Recorded before the click, while the box is still open and its properties can be read.
    if (seen) {
        seen->shown = true;
        seen->caption = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
    }
    // A box that lacks the wanted button is rejected, so the code waiting for it goes on instead
    // of hanging.
    if (QAbstractButton* b = box->button(button))
        b->click();
    else
        box->reject();
    return true;
}

} // namespace

void AnswerNextMessageBox(QMessageBox::StandardButton button, SeenBox* seen, int timeoutMs) {
    Watch([button, seen](QWidget* modal) { return Answer(modal, button, seen); }, timeoutMs);
}

std::shared_ptr<SeenBox> AnswerNextBox(QMessageBox::StandardButton button, int timeoutMs) {
    auto seen = std::make_shared<SeenBox>();
    std::weak_ptr<SeenBox> weak = seen;
    Watch(
        [button, weak](QWidget* modal) {
            std::shared_ptr<SeenBox> alive = weak.lock();
            return !alive || Answer(modal, button, alive.get());
        },
        timeoutMs, [weak] { return weak.expired(); });
    return seen;
}

std::shared_ptr<std::vector<SeenBox>> AnswerNextBoxes(std::vector<QMessageBox::StandardButton> buttons,
                                                      int timeoutMs) {
    auto seen = std::make_shared<std::vector<SeenBox>>();
    std::weak_ptr<std::vector<SeenBox>> weak = seen;
    // Remembers the box answered last, so that one still active on a later tick is not answered
    // twice. It is shared because the callback is copied.
    auto last = std::make_shared<QMessageBox*>(nullptr);
    Watch(
        [buttons, weak, last](QWidget* modal) {
            std::shared_ptr<std::vector<SeenBox>> alive = weak.lock();
            if (!alive)
                return true;
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || box == *last)
                return false;
            *last = box;
            SeenBox one;
            // The number of boxes answered so far picks the button: with two buttons, the first
            // box gets buttons[0], the second buttons[1], and the size of 2 then ends the watcher.
            // At least one button is needed.
            Answer(box, buttons[alive->size()], &one);
            alive->push_back(one);
            return alive->size() == buttons.size();
        },
        timeoutMs, [weak] { return weak.expired(); });
    return seen;
}

void OnNextModal(std::function<void(QWidget*)> act, int timeoutMs) {
    Watch(
        [act](QWidget* modal) {
            act(modal);
            return true;
        },
        timeoutMs);
}

void OnNextModalWhere(std::function<bool(QWidget*)> act, int timeoutMs) { Watch(std::move(act), timeoutMs); }

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The condition is evaluated once more after the time is up, so a change made by the last
        // slice of events still counts.
        if (clock.elapsed() > timeoutMs)
            return done();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace uitest
