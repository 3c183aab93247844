/*
 * Turns a text, a caption and flag bits into a modal QMessageBox, and the button pressed into an
 * answer id. The shorter overload adds the shared owner window and calls the longer one, which
 * decides whether a box can be shown and on which thread. The installed handlers send engine and
 * device messages down the same path until the uninstall sets them back to null.
 */
#include "ui/message_box_unless_service.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include "bacnet/device_messages.h"
#include "bacnet/host_flags.h"
#include "engine/message_box.h"

namespace ui {
namespace {

// QPointer turns null when the widget is destroyed, so a late message gets no owner instead of a
// dangling one.
QPointer<QWidget>& Owner() {
    static QPointer<QWidget> owner;
    return owner;
}

int ShowOnUiThread(const std::string& text, const std::string& caption, unsigned flags, QWidget* owner) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::NoButton, owner);
    // The high four bits of the low byte choose the icon, the low four the buttons. kMbYesNo |
    // kMbIconExclamation is 0x34: 0x30 gives the warning icon, 0x4 gives Yes and No.
    if ((flags & 0xF0) == kMbIconExclamation)
        box.setIcon(QMessageBox::Warning);
    switch (flags & 0x0F) {
    case kMbYesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case kMbOkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    box.setObjectName(QStringLiteral("MessageBox"));
    switch (box.exec()) {
    case QMessageBox::Ok: return kIdOk;
    case QMessageBox::Cancel: return kIdCancel;
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    // Any other result counts as the declining answer.
    default: return (flags & 0x0F) == kMbYesNo ? kIdNo : kIdCancel;
    }
}

} // namespace

void SetMessageBoxOwner(QWidget* owner) { Owner() = owner; }
QWidget* MessageBoxOwner() { return Owner().data(); }

int MessageBoxUnlessService(const std::string& text, const std::string& caption, unsigned flags) {
    return MessageBoxUnlessService(text, caption, flags, Owner().data());
}

int MessageBoxUnlessService(const std::string& text, const std::string& caption, unsigned flags, QWidget* owner) {
    if (NoDesktop() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return kIdNone;
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread())
        return ShowOnUiThread(text, caption, flags, owner);
    int answer = kIdNone;
    // Capturing by reference is sound because the caller blocks until the box has closed. On the
    // application's own thread this connection would deadlock, hence the direct call above.
    QMetaObject::invokeMethod(
        app, [&] { answer = ShowOnUiThread(text, caption, flags, owner); }, Qt::BlockingQueuedConnection);
    return answer;
}

void InstallEngineMessageBoxes() {
    SetAskYesNoHandler([](const std::string& text, const std::string& caption) {
        const int answer = MessageBoxUnlessService(text, caption, kMbYesNo | kMbIconExclamation);
        // kAnswerNone keeps "no box was shown" apart from a real No.
        return answer == kIdYes ? kAnswerYes : answer == kIdNo ? kAnswerNo : kAnswerNone;
    });
    SetDeviceMessageHandler([](const std::string& text, const std::string& caption) {
        MessageBoxUnlessService(text, caption, kMbOk | kMbIconExclamation);
    });
}

void UninstallEngineMessageBoxes() {
    SetAskYesNoHandler(nullptr);
    SetDeviceMessageHandler(nullptr);
}

} // namespace ui
