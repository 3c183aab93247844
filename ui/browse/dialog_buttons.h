// The OK and Cancel buttons of the dialogs, named by their control ids
// ("1", "2") so that tests find them.
#pragma once

#include <QDialogButtonBox>
#include <QPushButton>

inline QDialogButtonBox* OkCancelButtons(QDialogButtonBox::StandardButtons extra = {}) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | extra);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    return buttons;
}
