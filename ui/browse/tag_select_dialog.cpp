#include "ui/browse/tag_select_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "engine/gateway/gateway_parts.h"
#include "ui/browse/item_list_model.h"
#include "ui/browse/server_browse_tree.h"
#include "ui/browse/dialog_buttons.h"

namespace {
constexpr int kBusyPeriodMs = 125;
constexpr int kNameColumnWidth = 200;
} // namespace

std::string ComposeTagName(const std::string& machine, const std::string& server, const std::string& item) {
    std::string name = machine.empty() ? std::string() : "\\\\" + machine;
    return name + "\\" + server + "\\" + item;
}

TagSelectDialog::TagSelectDialog(GatewayOpc& connections, QWidget* parent)
    : QDialog(parent), connections_(connections) {
    setObjectName("223");
    setWindowTitle("OPC Tag Select");
    setModal(true);

    tree_ = new ServerBrowseTree;
    tree_->setObjectName("1013");
    tree_->SetBusyPeriod(kBusyPeriodMs);
    tree_->setMinimumSize(240, 300);
    items_ = new ItemListModel(this);
    list_ = new QTreeView;
    list_->setObjectName("1014");
    list_->setModel(items_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setMinimumSize(280, 300);
    list_->header()->resizeSection(0, kNameColumnWidth);
    status_ = new QLabel;
    status_->setObjectName("status");
    status_->setWordWrap(true);

    auto* buttons = OkCancelButtons();
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setEnabled(false);

    auto* panes = new QHBoxLayout;
    panes->addWidget(tree_, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(list_, 1);
    right->addWidget(status_);
    panes->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(panes);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &TagSelectDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tree_, &QTreeWidget::currentItemChanged, this, &TagSelectDialog::OnNodeSelected);
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid() && list_->selectionModel()->isSelected(current))
            ok_->setEnabled(true);
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndex current = list_->currentIndex();
        if (current.isValid() && list_->selectionModel()->isSelected(current))
            ok_->setEnabled(true);
    });
    tree_->FillRoot(true);
}

void TagSelectDialog::OnNodeSelected(QTreeWidgetItem* item) {
    const BrowseNode* node = tree_->NodeOf(item);
    if (!node || node->Kind != BrowseNode::OpcServer)
        return;
    items_->Clear();
    machine_ = node->Machine;
    server_ = node->Name;
    status_->setText(QString("Connecting to %1 ...").arg(QString::fromStdString(server_)));
    const uint64_t listing = ++listing_;
    GatewayOpc* opc = &connections_;
    tasks_.Run<Listing>(
        [opc, machine = machine_, server = server_] {
            Listing result;
            if (opc->ConnectOpcServer(machine, server) != 0)
                return result;
            const int32_t serverHandle = opc->ServerHandleOf(machine, server);
            if (serverHandle == -1 || opc->GroupHandleOf(machine, server) == -1)
                return result;
            result.connected = true;
            const int32_t n = opc->NumberOfItems(serverHandle);
            result.names.resize(n > 0 ? n : 0);
            // Each name becomes the new first row: the list shows the reverse order.
            for (int32_t i = 0; i < n; ++i)
                result.names[n - 1 - i] = QString::fromStdString(opc->ItemName(serverHandle, i));
            return result;
        },
        [this, listing](Listing result) {
            if (listing != listing_)
                return; // another server was selected meanwhile
            items_->SetNames(std::move(result.names));
            status_->setText(result.connected ? QString()
                                              : QString("The OPC server %1 could not be connected.")
                                                    .arg(QString::fromStdString(server_)));
            emit ItemsListed(result.connected ? static_cast<int>(items_->Names().size()) : -1);
        });
}

void TagSelectDialog::accept() {
    const QModelIndex current = list_->currentIndex();
    if (!current.isValid())
        return;
    tagName_ = ComposeTagName(machine_, server_, items_->Names()[current.row()].toStdString());
    QDialog::accept();
}

bool RunTagSelectDialog(QWidget* parent, GatewayOpc& connections, std::string& name) {
    TagSelectDialog dialog(connections, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    name = dialog.TagName();
    return true;
}
