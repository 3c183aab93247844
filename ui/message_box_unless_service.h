// Every question and error box of the main window and its commands: a
// QMessageBox owned by the main window, or nothing at all while the program
// runs as a service without a desktop.  Callable from any thread: a call
// off the user-interface thread waits for the box shown there.
#pragma once

#include <string>

class QWidget;

namespace ui {

// Buttons and icon, as the message box flags of the original dialogs.
enum MessageBoxFlags : unsigned {
    kMbOk = 0x0,
    kMbOkCancel = 0x1,
    kMbYesNo = 0x4,
    kMbIconExclamation = 0x30,
};

// The button that closed the box; kIdNone when no box was shown.
enum MessageBoxAnswer : int { kIdNone = 0, kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

inline constexpr const char* kCaptionQuestion = "Halvorn OPC Client";
inline constexpr const char* kCaptionError = "Halvorn OPC - Error";

// The window that owns the boxes (the main window); null: no owner.
void SetMessageBoxOwner(QWidget* owner);
QWidget* MessageBoxOwner();

// Shows the box unless NoDesktop is set (then 0) or no QApplication exists.
int MessageBoxUnlessService(const std::string& text, const std::string& caption, unsigned flags);
// The same with another owner (a dialog's own messages).
int MessageBoxUnlessService(const std::string& text, const std::string& caption, unsigned flags, QWidget* owner);

// Routes the message boxes of the engine and the device side (AskYesNo,
// ShowDeviceMessage) to real boxes; the uninstall restores their headless
// behaviour.  The host wires its own ShowHostMessage the same way.
void InstallEngineMessageBoxes();
void UninstallEngineMessageBoxes();

} // namespace ui
