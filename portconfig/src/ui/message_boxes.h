// The message boxes of the dialogs, with their captions and icons.
#pragma once

#include <QString>

class QWidget;
struct PortCheck;

void WarningBox(QWidget* parent, const char* caption, const QString& text);
// Yes and No with the warning icon; true for Yes.
bool YesNoBox(QWidget* parent, const char* caption, const QString& text);
// A failed check: a beep for input errors, the focus on the field named by
// the check (found below scope), then its message when it has one to show.
void ShowCheckFailure(QWidget* scope, const PortCheck& check);
