/*
 * Lets the user edit the service, logging, refresh rate and deadband options. The constructor
 * fills the controls from the registry, and accept checks both numeric fields before it writes
 * anything, so a rejected entry leaves the stored values as they were. The service box is not
 * saved by the dialog: RunOptionsCommand reads it after acceptance and passes it to
 * RegisterServer.
 */
#include "ui/options/options_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

#include "platform/program_dir.h"
#include "bacnet/device_settings.h"
#include "platform/registry.h"
#include "service_module.h"
#include "settings_validation.h"
#include "ui/browse/dialog_buttons.h"

namespace {

using device_settings::ValuePath;

// The constructor and accept both go through these four helpers, so loading and saving use the
// same path and default for a value.
RegistryDword LoggingValue() { return RegistryDword(ValuePath("logging"), 0); }
RegistryString LogFileValue() { return RegistryString(ValuePath("LogFileName"), ProgramFile("baclog.txt")); }
RegistryDword RefreshRateValue() { return RegistryDword(ValuePath("RefreshRate"), 2000); }
RegistryDword DeadbandValue() { return RegistryDword(ValuePath("Deadband"), 100); }

QString FormatDeadband(float value) {
    char text[64];
    // Six significant digits hide the float's rounding error: 0.1f, about 0.10000000149 as a
    // double, is shown as "0.1".
    std::snprintf(text, sizeof text, "%.*g", 6, static_cast<double>(value));
    return text;
}

} // namespace

// The registry holds thousandths: 100 is shown as 0.1. The value is read as signed, so 0xFFFFFFFF
// becomes -0.001 and is shown as 0.
float OptionsDialog::DeadbandShown(uint32_t stored) {
    const float shown = static_cast<float>(static_cast<int32_t>(stored) * 0.001);
    return shown < 0 ? 0.0f : shown;
}

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("229");
    setWindowTitle("Options");
    setModal(true);

    service_ = new QCheckBox("Operate As NT Service");
    service_->setObjectName("1015");
    logging_ = new QCheckBox("Activate Logging");
    logging_->setObjectName("130");
    logFile_ = new QLineEdit;
    logFile_->setObjectName("131");
    // The name cannot be typed; it changes only through ChooseLogFile.
    logFile_->setReadOnly(true);
    logFile_->setEnabled(false);
    logFile_->setMinimumWidth(260);
    auto* browse = new QPushButton("...");
    browse->setObjectName("132");
    browse->setFixedWidth(32);
    refreshRate_ = new QLineEdit;
    refreshRate_->setObjectName("1021");
    deadband_ = new QLineEdit;
    deadband_->setObjectName("1022");

    auto* buttons = OkCancelButtons();

    auto* grid = new QGridLayout(this);
    grid->addWidget(service_, 0, 0, 1, 3);
    grid->addWidget(logging_, 1, 0, 1, 3);
    grid->addWidget(new QLabel("Log File Name"), 2, 0);
    grid->addWidget(logFile_, 2, 1);
    grid->addWidget(browse, 2, 2);
    grid->addWidget(new QLabel("OPC Refresh Rate (ms)"), 3, 0);
    grid->addWidget(refreshRate_, 3, 1);
    grid->addWidget(new QLabel("OPC Deadband"), 4, 0);
    grid->addWidget(deadband_, 4, 1);
    grid->addWidget(buttons, 5, 0, 1, 3);

    connect(browse, &QPushButton::clicked, this, &OptionsDialog::ChooseLogFile);
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);

    logging_->setChecked(LoggingValue().get() != 0);
    logFile_->setText(QString::fromStdString(LogFileValue().get()));
    // Read as signed, so a stored value of 0x80000000 or more turns negative and is raised to the
    // minimum. A value above the maximum is shown as it is, and accept refuses it until it is
    // changed.
    int32_t rate = static_cast<int32_t>(RefreshRateValue().get());
    if (rate < kMinRefreshRate)
        rate = kMinRefreshRate;
    refreshRate_->setText(QString::number(rate));
    deadband_->setText(FormatDeadband(DeadbandShown(DeadbandValue().get())));
    // The box shows whether the service value exists, not a setting kept with the other options.
    service_->setChecked(LocalServiceValueExists());
}

bool OptionsDialog::ServiceChecked() const { return service_->isChecked(); }

void OptionsDialog::ChooseLogFile() {
    QFileDialog dialog(this, QString(), QString(), "Text Files (*.txt);;All Files (*.*)");
    dialog.setObjectName("LogFileDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile lets the user name a log file that does not exist yet, even though the dialog is in
    // open mode.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix("txt");
    dialog.selectFile("*.txt");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    logFile_->setText(dialog.selectedFiles().front());
}

void OptionsDialog::Invalid(QLineEdit* field, const QString& caption, const std::string& text) {
    QApplication::beep();
    // Focus moves before the modal box opens, so the user is back in the faulty field once it
    // closes.
    field->setFocus();
    QMessageBox box(QMessageBox::Warning, caption, QString::fromStdString(text), QMessageBox::Ok, this);
    box.exec();
}

void OptionsDialog::accept() {
    const auto rate = ParseSignedDecimal(refreshRate_->text().toStdString());
    // Text that does not parse gives an empty result, which has to be tested before it is
    // dereferenced. Both limits are themselves valid rates.
    if (!rate || *rate < kMinRefreshRate || *rate > kMaxRefreshRate) {
        Invalid(refreshRate_, "Halvorn OPC Client",
                RangeMessage("The Refresh Rate is invalid. ", kMinRefreshRate, kMaxRefreshRate));
        return;
    }
    const auto deadband = ParseDeadband(deadband_->text().toStdString());
    if (!deadband) {
        Invalid(deadband_, "Halvorn OPC Server", DeadbandMessage());
        return;
    }
    auto logging = LoggingValue();
    logging.set(logging_->isChecked() ? 1 : 0);
    logging.save();
    auto logFile = LogFileValue();
    logFile.set(logFile_->text().toStdString());
    logFile.save();
    auto refresh = RefreshRateValue();
    refresh.set(static_cast<uint32_t>(*rate));
    refresh.save();
    auto stored = DeadbandValue();
    // Converts the entered figure back to the stored form that DeadbandShown reads.
    stored.set(DeadbandRegistryValue(*deadband));
    stored.save();
    // The base call closes the dialog and comes last; the early returns above skip it, so the
    // dialog stays open for a correction.
    QDialog::accept();
}

bool RunOptionsCommand(QWidget* parent) {
    OptionsDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The dialog object outlives exec(), so its check box can still be read here.
    const bool asService = dialog.ServiceChecked();
    if (asService) {
        QMessageBox box(QMessageBox::Warning, "Halvorn OPC Client",
                        "You will need to shutdown the application and start the service from the control panel!",
                        QMessageBox::Ok, parent);
        box.exec();
    }
    // Runs after every accepted dialog, even if the service box was not touched; cancelling leaves
    // the registration alone.
    RegisterServer(false, asService);
    return true;
}
