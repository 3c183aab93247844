// Keeps a machine, a server and two switches in the registry
// ("MachineName", "ServerName", "Remote", "Force").
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "ui/browse/background_tasks.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

class ServerSelectionDialog : public QDialog {
    Q_OBJECT
public:
    explicit ServerSelectionDialog(QWidget* parent = nullptr);
    // Listings of the combo box still running.
    int ListingsRunning() const { return tasks_.Running(); }

public slots:
    void accept() override;

signals:
    void ServersListed();

private:
    void FillServers(const std::string& machine);
    void ChooseLocal();
    void ChooseRemote();
    void BrowseMachine();

    QRadioButton* local_;
    QRadioButton* remote_;
    QLineEdit* machine_;
    QComboBox* servers_;
    QCheckBox* force_;
    std::string storedServer_;
    BackgroundTasks tasks_;
    uint64_t listing_ = 0;
};
