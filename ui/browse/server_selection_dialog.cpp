#include "ui/browse/server_selection_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "bacnet/device_settings.h"
#include "platform/registry.h"
#include "ui/browse/browse_network_dialog.h"
#include "ui/browse/list_servers.h"
#include "ui/browse/network_directory.h"
#include "ui/browse/dialog_buttons.h"

namespace {

using device_settings::ValuePath;
RegistryString MachineValue() { return RegistryString(ValuePath("MachineName"), ""); }
RegistryString ServerValue() { return RegistryString(ValuePath("ServerName"), ""); }
RegistryDword RemoteValue() { return RegistryDword(ValuePath("Remote"), 0); }
RegistryDword ForceValue() { return RegistryDword(ValuePath("Force"), 0); }

// This machine's servers, or those a network machine announces.
std::vector<std::string> ServersOfMachine(const std::string& machine) {
    if (machine.empty())
        return ListServers("");
    return NetworkDirectory::Instance().ServersOf(machine);
}

} // namespace

ServerSelectionDialog::ServerSelectionDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("210");
    setWindowTitle("OPC Server Selection");
    setModal(true);

    auto* group = new QGroupBox("OPC Server");
    local_ = new QRadioButton("Local Server");
    local_->setObjectName("1005");
    remote_ = new QRadioButton("Remote Server");
    remote_->setObjectName("1007");
    machine_ = new QLineEdit;
    machine_->setObjectName("1002");
    machine_->setEnabled(false);
    auto* browse = new QPushButton("..");
    browse->setObjectName("1010");
    browse->setFixedWidth(32);
    servers_ = new QComboBox;
    servers_->setObjectName("1034");
    servers_->setEditable(true);
    servers_->setInsertPolicy(QComboBox::NoInsert);
    servers_->setMinimumWidth(260);
    force_ = new QCheckBox("Force OPC 1.0a connection");
    force_->setObjectName("1001");

    auto* grid = new QGridLayout(group);
    grid->addWidget(local_, 0, 0);
    grid->addWidget(remote_, 0, 1);
    grid->addWidget(new QLabel("Machine Name:"), 1, 0, 1, 2);
    grid->addWidget(machine_, 2, 0, 1, 2);
    grid->addWidget(browse, 2, 2);
    grid->addWidget(new QLabel("OPC Server Name:"), 3, 0, 1, 2);
    grid->addWidget(servers_, 4, 0, 1, 3);
    grid->addWidget(force_, 5, 0, 1, 3);

    auto* buttons = OkCancelButtons();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &ServerSelectionDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(local_, &QRadioButton::clicked, this, &ServerSelectionDialog::ChooseLocal);
    connect(remote_, &QRadioButton::clicked, this, &ServerSelectionDialog::ChooseRemote);
    connect(browse, &QPushButton::clicked, this, &ServerSelectionDialog::BrowseMachine);

    machine_->setText(QString::fromStdString(MachineValue().get()));
    (RemoteValue().get() == 1 ? remote_ : local_)->setChecked(true);
    const uint32_t force = ForceValue().get();
    force_->setChecked(force == 1 || force == 2);
    storedServer_ = ServerValue().get();
    FillServers(machine_->text().toStdString());
}

void ServerSelectionDialog::FillServers(const std::string& machine) {
    servers_->clear();
    const uint64_t listing = ++listing_;
    tasks_.Run<std::vector<std::string>>([machine] { return ServersOfMachine(machine); },
                                         [this, listing](std::vector<std::string> names) {
                                             if (listing != listing_)
                                                 return; // a newer listing replaces this one
                                             for (const auto& name : names) {
                                                 servers_->addItem(QString::fromStdString(name));
                                                 if (name == storedServer_)
                                                     servers_->setCurrentIndex(servers_->count() - 1);
                                             }
                                             if (servers_->currentText().toStdString() != storedServer_)
                                                 servers_->setCurrentIndex(-1);
                                             emit ServersListed();
                                         });
}

void ServerSelectionDialog::ChooseLocal() {
    machine_->clear();
    local_->setChecked(true);
    FillServers("");
}

void ServerSelectionDialog::ChooseRemote() { FillServers(machine_->text().toStdString()); }

void ServerSelectionDialog::BrowseMachine() {
    remote_->setChecked(true);
    BrowseNetworkDialog dialog(machine_->text().toStdString(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    machine_->setText(QString::fromStdString(MachineNameFromRemote(dialog.Result())));
    FillServers(machine_->text().toStdString());
}

void ServerSelectionDialog::accept() {
    auto machine = MachineValue();
    machine.set(machine_->text().toStdString());
    machine.save();
    auto server = ServerValue();
    server.set(servers_->currentIndex() >= 0 ? servers_->itemText(servers_->currentIndex()).toStdString() : std::string());
    server.save();
    auto remote = RemoteValue();
    remote.set(remote_->isChecked() ? 1 : 0);
    remote.save();
    auto force = ForceValue();
    force.set(force_->isChecked() ? 1 : 0);
    force.save();
    QDialog::accept();
}
