// The list of ports with Add, Edit and Delete.
#include "message_boxes.h"
#include "portconfig/port_dialogs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Indexed by the numeric value of PortPageKind, so the order here has to follow the order of that
// enumeration.
constexpr const char* kListed[] = {"BACnet/IP", "Ethernet", "MSTP", "PTP"};

// The row of a listed port: name, type and details.
struct Row {
    QString name, type, details;
};

// Builds the row from the connect string alone. A missing or empty DESCRIPTION is replaced by the
// type: an MS/TP string with PORT 3, BAUDRATE 38400 and no description gives the name "MSTP" and
// the details "Port=3 Baud=38400".
Row RowOf(PortPageKind kind, std::string_view s) {
    const auto description = GetConnectValue(s, "DESCRIPTION");
    const QString type = kListed[static_cast<int>(kind)];
    Row row{description && !description->empty() ? QString::fromUtf8(description->data(), static_cast<int>(description->size()))
                                                 : type,
            type, {}};
    switch (kind) {
    case PortPageKind::BacnetIp: row.details = QString("UDP Port = %1").arg(GetConnectInt(s, "UDPPORT")); break;
    case PortPageKind::Ethernet: row.details = QString("NIC = %1").arg(GetConnectInt(s, "NIC")); break;
    case PortPageKind::Mstp:
    case PortPageKind::Ptp:
        row.details =
            QString("Port=%1 Baud=%2").arg(GetConnectInt(s, "PORT")).arg(GetConnectInt(s, "BAUDRATE"));
        break;
    }
    return row;
}

QPushButton* Button(const char* id, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(id);
    // In a dialog, Qt makes push buttons auto-default, so Enter would press one of them. Turning
    // this off keeps Enter from adding, deleting or closing by accident.
    button->setAutoDefault(false);
    return button;
}

// Looks for an entry with a null pointer. Add asks this before it opens the sheet, so that the
// user does not fill in a port for nothing.
bool HasMissingBuffer(const StavikPortEntry* entries) {
    for (int i = 0; i < STAVIK_MAX_PORTS; ++i)
        if (!entries[i].connect_string)
            return true;
    return false;
}

} // namespace

// The dialog works directly on the caller's entries, which must outlive it. Changes are made in
// that array at once, not when OK is pressed.
PortListDialog::PortListDialog(StavikPortEntry* entries, QWidget* parent)
    : QDialog(parent), entries_(entries), list_(new QTreeWidget(this)) {
    setWindowTitle("Edit Ports");
    list_->setObjectName("1216");
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels({"Name", "Network", "Type", "Details"});
    const int widths[] = {100, 60, 80, 180};
    for (int i = 0; i < 4; ++i)
        list_->setColumnWidth(i, widths[i]);
    list_->header()->setStretchLastSection(true);
    list_->setMinimumWidth(100 + 60 + 80 + 180 + 8);
    // Mouse events of an item view arrive at its viewport and not at the view itself, so the
    // filter has to sit there.
    list_->viewport()->installEventFilter(this);

    auto* add = Button("1217", "Add", this);
    edit_ = Button("1218", "Edit", this);
    delete_ = Button("1219", "Delete", this);
    ok_ = Button("1", "OK", this);
    auto* cancel = Button("2", "Cancel", this);
    edit_->setEnabled(false);
    delete_->setEnabled(false);
    // OK stays disabled until Changed is called after an edit; Edit and Delete follow the
    // selection instead.
    ok_->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {add, edit_, delete_})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, &PortListDialog::Add);
    connect(edit_, &QPushButton::clicked, this, &PortListDialog::Edit);
    connect(delete_, &QPushButton::clicked, this, &PortListDialog::Delete);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Edit works from selectedNetwork_ and not from an item, so the row has to be selected
        // first.
        Select(item);
        Edit();
    });
    // Has to come after the buttons exist, because Fill calls Select, which enables and disables
    // edit_ and delete_.
    Fill();
}

bool PortListDialog::eventFilter(QObject* watched, QEvent* event) {
    // A click selects the row under the mouse, or none.
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonPress)
        Select(list_->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
    // The event is passed on, so the tree still handles the press and highlights the row itself.
    return QDialog::eventFilter(watched, event);
}

// Records the choice as a network number, with -1 for none, and sets the buttons to match.
// Highlighting a row is left to the tree; only the removal of a highlight is done here.
void PortListDialog::Select(QTreeWidgetItem* item) {
    selectedNetwork_ = item ? item->data(0, Qt::UserRole).toInt() : -1;
    edit_->setEnabled(item != nullptr);
    delete_->setEnabled(item != nullptr);
    if (!item)
        list_->clearSelection();
}

void PortListDialog::Fill() {
    list_->clear();
    // Clearing the tree has deleted its items, so the old selection is dropped along with them.
    Select(nullptr);
    for (int i = 0; i < STAVIK_MAX_PORTS; ++i) {
        const char* text = entries_[i].connect_string;
        if (!text)
            continue;
        const auto kind = PageKindOf(text);
        // Entries of an unknown kind or without a NETWORK value are passed over; they stay in the
        // array but get no row.
        if (!kind || !GetConnectValue(text, "NETWORK"))
            continue;
        const Row row = RowOf(*kind, text);
        const int network = GetConnectInt(text, "NETWORK");
        auto* item = new QTreeWidgetItem({row.name, QString::number(network), row.type, row.details});
        // The network number stored in the first column is the row's link back to its entry;
        // Select reads it from there.
        item->setData(0, Qt::UserRole, network);
        // Each row goes in at the top, so the list runs against the array: entries 0, 1 and 2
        // appear as 2, 1, 0.
        list_->insertTopLevelItem(0, item);
    }
}

void PortListDialog::Changed() { ok_->setEnabled(true); }

// Runs the sheet for a new or an existing port. freedEntry is the index of the entry to be
// replaced, or -1 when a port is added. Cancelling the sheet leaves the entries as they were.
void PortListDialog::RunSheet(const QString& title, const std::string& start, int page, int freedEntry) {
    PortSheet sheet(title, start, entries_, page, this);
    if (sheet.exec() != QDialog::Accepted)
        return;
    // The old entry is released before the new text is written, so that a full array has room for
    // the replacement.
    if (freedEntry >= 0)
        stavik_destroy_connect_string(entries_, freedEntry);
    if (WritePort(entries_, sheet.Result()) != 0)
        WarningBox(this, kPortEditorCaption, "Error while adding port!");
    Changed();
    Fill();
}

void PortListDialog::Add() {
    if (!HasMissingBuffer(entries_)) {
        WarningBox(this, kPortEditorCaption, "You cannot add any more ports!");
        return;
    }
    RunSheet("Add BACnet Port", "", 0, -1);
    Fill();
}

void PortListDialog::Edit() {
    // A copy is needed because RunSheet refills the list, and that resets selectedNetwork_ to -1
    // while this loop is still comparing.
    const int network = selectedNetwork_;
    if (network == -1)
        return;
    for (int i = 0; i < STAVIK_MAX_PORTS; ++i) {
        const char* text = entries_[i].connect_string;
        if (!text || text[0] == '\0' || GetConnectInt(text, "NETWORK") != network)
            continue;
        // Copied out of the entry, as RunSheet may destroy the buffer that text points to.
        const std::string start = text;
        const auto kind = PageKindOf(start);
        // A string of unknown kind opens the sheet on page 0.
        RunSheet("Edit BACnet Port", start, kind ? static_cast<int>(*kind) : 0, i);
    }
}

// Once the user has agreed, removes each entry that has the selected network number, not just the
// first. The loop can read selectedNetwork_ directly because the list is not refilled until it has
// ended.
void PortListDialog::Delete() {
    if (selectedNetwork_ == -1)
        return;
    if (YesNoBox(this, kPortEditorCaption, "Do you really want to delete this port?")) {
        for (int i = 0; i < STAVIK_MAX_PORTS; ++i) {
            const char* text = entries_[i].connect_string;
            if (text && text[0] != '\0' && GetConnectInt(text, "NETWORK") == selectedNetwork_)
                stavik_destroy_connect_string(entries_, i);
        }
        Changed();
    }
    // Runs after a refusal too, which then only rebuilds the same rows and drops the selection.
    Fill();
}
