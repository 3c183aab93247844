// Helpers for widget tests: answer the next modal box or dialog the code
// under test opens, and wait for conditions while the event loop runs.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace uitest {

// What the answered box showed.
struct SeenBox {
    bool shown = false;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Arms a one-shot watcher: when a QMessageBox becomes the active modal
// widget, its caption and text are recorded into seen and button is
// clicked.  The watcher gives up after timeoutMs; seen must live that long.
void AnswerNextMessageBox(QMessageBox::StandardButton button, SeenBox* seen = nullptr, int timeoutMs = 5000);
// The same, with the record owned by the caller's handle: the watcher stops
// as soon as the handle is released.
std::shared_ptr<SeenBox> AnswerNextBox(QMessageBox::StandardButton button, int timeoutMs = 5000);
// Answers the next boxes in turn, one button each, as they come.
std::shared_ptr<std::vector<SeenBox>> AnswerNextBoxes(std::vector<QMessageBox::StandardButton> buttons,
                                                      int timeoutMs = 5000);

// Arms a one-shot watcher for the next modal widget of any kind: act runs
// with it (it must close it).
void OnNextModal(std::function<void(QWidget* modal)> act, int timeoutMs = 5000);
// The same for the first modal widget that act accepts (returns true for).
void OnNextModalWhere(std::function<bool(QWidget* modal)> act, int timeoutMs = 5000);

// Runs the event loop until done() or the time is up; done()'s last value.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000);

// The child named name of type T (the numeric control ids are object names).
template <typename T>
T* Child(QObject* parent, const char* name) {
    return parent->findChild<T*>(QString::fromLatin1(name));
}

} // namespace uitest
