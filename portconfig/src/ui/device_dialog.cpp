// The device editor.
#include "message_boxes.h"
#include "portconfig/device_checks.h"
#include "portconfig/port_dialogs.h"

#include "bacnet/bacnet_wrappers.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The id becomes the object name, which is what ShowCheckFailure searches for when it moves the
// focus to the field of a failed check.
QLineEdit* Edit(QFormLayout* form, const char* id, const QString& label, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(id);
    form->addRow(label, edit);
    return edit;
}

} // namespace

// Keeps a reference to the driver, which must therefore outlive the dialog. The fields are filled
// from it here, and nothing is written back before accept.
DeviceDialog::DeviceDialog(BACnetDriver& driver, QWidget* parent) : QDialog(parent), driver_(driver) {
    setWindowTitle("Edit Device");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    name_ = Edit(form, device_field::kName, "Name", this);
    name_->setMinimumWidth(240);
    instance_ = Edit(form, device_field::kInstance, "Instance", this);
    apduTimeout_ = Edit(form, device_field::kApduTimeout, "APDU Timeout", this);
    apduSegmentTimeout_ = Edit(form, device_field::kApduSegmentTimeout, "APDU Segment Timeout", this);
    apduRetries_ = Edit(form, device_field::kApduRetries, "APDU Retries", this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &DeviceDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DeviceDialog::reject);

    const char* name = CBACnetCharacterString::TextOf(&driver.deviceName);
    // A device name without text shows as an empty field.
    name_->setText(QString::fromUtf8(name ? name : ""));
    // The clamped values go only into the fields. The driver keeps its own numbers until OK, even
    // where they were out of range and the dialog shows something else.
    const DeviceValues values = ClampDeviceValues(
        {driver.deviceInstance, driver.apduTimeout, driver.apduSegmentTimeout, driver.apduRetries});
    instance_->setText(QString::number(values.instance));
    apduTimeout_->setText(QString::number(values.apduTimeout));
    apduSegmentTimeout_->setText(QString::number(values.apduSegmentTimeout));
    apduRetries_->setText(QString::number(values.apduRetries));
    name_->setFocus();
}

// Works as all or nothing: the five texts are checked together, and the driver is touched only
// once the check has passed and filled in the values.
void DeviceDialog::accept() {
    const DeviceFields fields{name_->text().toStdString(), instance_->text().toStdString(),
                              apduTimeout_->text().toStdString(), apduSegmentTimeout_->text().toStdString(),
                              apduRetries_->text().toStdString()};
    DeviceValues values;
    if (const PortCheck check = CheckDeviceFields(fields, &values); !check) {
        ShowCheckFailure(this, check);
        // Returning without QDialog::accept keeps the dialog open with the user's input, so that
        // it can be corrected.
        return;
    }
    // The name is handed over as UTF-8, which is what toStdString yields and what the constructor
    // expects when it reads the name back.
    CBACnetCharacterString::View(&driver_.deviceName).Set(fields.name.c_str(), 0);
    driver_.deviceInstance = values.instance;
    driver_.apduTimeout = values.apduTimeout;
    driver_.apduSegmentTimeout = values.apduSegmentTimeout;
    driver_.apduRetries = values.apduRetries;
    QDialog::accept();
}
