/*
 * Wraps Qt's warning boxes for the dialogs and turns a failed check into a beep, a focus change
 * and a message, in that order.
 */
#include "message_boxes.h"

#include "portconfig/port_checks.h"

#include <QApplication>
#include <QMessageBox>

#include <cstring>

void WarningBox(QWidget* parent, const char* caption, const QString& text) {
    QMessageBox::warning(parent, QString::fromUtf8(caption), text);
}

bool YesNoBox(QWidget* parent, const char* caption, const QString& text) {
    // No is the default button, so pressing Enter straight away gives false, as does dismissing
    // the box with Escape.
    return QMessageBox::warning(parent, QString::fromUtf8(caption), text, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

void ShowCheckFailure(QWidget* scope, const PortCheck& check) {
    if (std::strcmp(check.caption, kValidationCaption) == 0)
        QApplication::beep();
    if (check.field[0] != '\0')
        if (QWidget* field = scope->findChild<QWidget*>(QString::fromLatin1(check.field)))
            field->setFocus();
    if (check.shown)
        WarningBox(scope, check.caption, QString::fromStdString(check.message));
}
