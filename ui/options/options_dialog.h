// The Options dialog: start mode, the BACnet stack's log switch and file,
// and the OPC refresh rate and deadband, kept in the registry.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(QWidget* parent = nullptr);
    // State of "Operate As NT Service" when the dialog ended.
    bool ServiceChecked() const;

    // The shown deadband of a stored value (thousandths of a percent).
    static float DeadbandShown(uint32_t stored);
    static constexpr int kMinRefreshRate = 500;
    static constexpr int kMaxRefreshRate = 60000;

public slots:
    void accept() override;

private:
    void ChooseLogFile();
    void Invalid(QLineEdit* field, const QString& caption, const std::string& text);

    QCheckBox* service_;
    QCheckBox* logging_;
    QLineEdit* logFile_;
    QLineEdit* refreshRate_;
    QLineEdit* deadband_;
};

// The Options command: the dialog, and after OK the start mode registered
// (with the reminder that the service is started from the service manager).
// True when the dialog ended with OK.
bool RunOptionsCommand(QWidget* parent);
