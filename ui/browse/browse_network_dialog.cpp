/*
 * Builds a modal picker around a NetworkBrowseTree and a name field. Selecting a node copies its
 * remote name into both the result and the field.
 */
#include "ui/browse/browse_network_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/browse/network_browse_tree.h"
#include "ui/browse/dialog_buttons.h"

namespace {
// The indicator has 8 frames, so one turn takes 8 * 125 ms = 1 s.
constexpr int kBusyPeriodMs = 125;
}

BrowseNetworkDialog::BrowseNetworkDialog(const std::string& initialName, QWidget* parent) : QDialog(parent) {
    setObjectName("208");
    setWindowTitle("Browse Network");
    setModal(true);
    tree_ = new NetworkBrowseTree;
    tree_->setObjectName("1009");
    tree_->SetBusyPeriod(kBusyPeriodMs);
    tree_->setMinimumSize(280, 260);
    name_ = new QLineEdit(QString::fromStdString(initialName));
    name_->setObjectName("1012");
    auto* buttons = OkCancelButtons();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_);
    layout->addWidget(new QLabel("Server Name"));
    layout->addWidget(name_);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A cleared selection or the loading placeholder has no BrowseNode, so the last name stays.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (const BrowseNode* node = tree_->NodeOf(item)) {
            result_ = node->Name;
            name_->setText(QString::fromStdString(result_));
        }
    });
    // Comes after SetBusyPeriod, because the fill starts the indicator's timer only if the period
    // is already above 0.
    tree_->FillRoot(true);
}
