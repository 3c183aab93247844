// A port that failed to start.
#include "portconfig/port_dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Shows the caller's error text below a fixed explanation. OK is the only button, so there is no
// choice to report back.
PortErrorDialog::PortErrorDialog(const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Port Error");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("One or more ports have failed to initialize.\nIf you are using BACnet/IP make suer "
                                 "that there are no other BACnet applications running on the same UDP Port.",
                                 this));
    auto* error = new QLabel(text, this);
    error->setObjectName("1225");
    // Lets the user select the error text with the mouse and copy it, which a plain label does not
    // allow.
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error->setMinimumWidth(420);
    error->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    error->setMargin(6);
    layout->addWidget(error);
    // The buttons are children of the dialog, as are the labels, so Qt deletes them with it.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}
