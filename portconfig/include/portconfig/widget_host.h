// Where the configuration library's dialogs may appear: the caller's
// QApplication, or one the library makes when its caller has none and a
// display exists.
#pragma once

class QWidget;

// True when dialogs can be shown on this thread; otherwise logs why once
// per call (what names the caller) and returns false.
bool DialogsAvailable(const char* what);
// The window in the foreground, owner of the library's dialogs (or null).
QWidget* ForegroundWindow();
