/*
 * Lets the user choose a server from a tree or type it into two edits. A pick goes into the shared
 * settings and the edits alike, and ReadBack later takes whatever the edits hold, so text typed
 * after a pick wins.
 */
#include "ui/autocreate/select_server_page.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "ui/browse/server_browse_tree.h"

namespace {
constexpr int kBusyPeriodMs = 125;
}

SelectServerPage::SelectServerPage(AutoCreateSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setObjectName("230");
    tree_ = new ServerBrowseTree;
    tree_->setObjectName("1016");
    tree_->SetBusyPeriod(kBusyPeriodMs);
    machine_ = new QLineEdit(QString::fromStdString(settings.MachineName));
    machine_->setObjectName("1013");
    server_ = new QLineEdit(QString::fromStdString(settings.ServerName));
    server_->setObjectName("1012");

    auto* grid = new QGridLayout(this);
    grid->addWidget(tree_, 0, 0, 1, 2);
    grid->addWidget(new QLabel("Machine Name"), 1, 0);
    grid->addWidget(machine_, 1, 1);
    grid->addWidget(new QLabel("Server Name"), 2, 0);
    grid->addWidget(server_, 2, 1);

    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        const BrowseNode* node = tree_->NodeOf(item);
        // Only a server node counts; moving to another kind of node keeps the earlier choice and
        // typed text.
        if (!node || node->Kind != BrowseNode::OpcServer)
            return;
        settings_.ServerName = node->Name;
        settings_.MachineName = node->Machine;
        // The edits must follow the pick, or the next ReadBack would put the old names back.
        server_->setText(QString::fromStdString(settings_.ServerName));
        machine_->setText(QString::fromStdString(settings_.MachineName));
    });
    tree_->FillRoot(true);
}

void SelectServerPage::ReadBack() {
    settings_.ServerName = server_->text().toStdString();
    settings_.MachineName = machine_->text().toStdString();
}
