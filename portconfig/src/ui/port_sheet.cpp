// The property sheet of one port.
#include "message_boxes.h"
#include "port_pages.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

// Each page is built from the same starting string, so moving to another tab offers that kind's
// editor over the same port.
PortSheet::PortSheet(const QString& title, std::string startingString, const StavikPortEntry* entries, int startPage,
                     QWidget* parent)
    : QDialog(parent), start_(std::move(startingString)), entries_(entries), tabs_(new QTabWidget(this)) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    // The list order fixes the tab order, with tab 0 for BACnet/IP and tab 3 for PTP. startPage
    // and the tab index go to Page() unchanged, so the kind values that index pages_ must follow
    // the same order.
    for (PortPageKind kind : {PortPageKind::BacnetIp, PortPageKind::Ethernet, PortPageKind::Mstp, PortPageKind::Ptp}) {
        PortPage* page = MakePortPage(kind, start_);
        pages_[static_cast<size_t>(kind)] = page;
        tabs_->addTab(page, page->windowTitle());
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PortSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PortSheet::reject);
    // Connected only after the tabs are added, so the change that the first addTab causes does not
    // arrive here. Qt reports index -1 when no tab is left.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0)
            Page(index)->EnsureInitialised();
    });
    tabs_->setCurrentIndex(startPage >= 0 && startPage < 4 ? startPage : 0);
    // setCurrentIndex emits nothing when the index is already current, as with startPage 0, so the
    // first page is initialised here. For startPage 2 this is the second call on that page.
    Page(tabs_->currentIndex())->EnsureInitialised();
}

PortSheet::~PortSheet() = default;

// Only the page of the current tab is read. Each failed check returns before QDialog::accept, so
// the dialog stays open and result_ keeps its former value.
void PortSheet::accept() {
    PortPage* page = Page(tabs_->currentIndex());
    const PortPageInput input = page->Read();
    PortValue value;
    const PortCheck check = CheckPortPage(input, OtherPorts(entries_, start_), &value);
    if (!check) {
        ShowCheckFailure(page, check);
        return;
    }
    if (AsksForBbmdConfirmation(input)) {
        if (!YesNoBox(this, kPortEditorCaption, kBbmdConfirmation))
            return;
        if (const PortCheck address = CheckForeignDeviceAddress(input); !address) {
            ShowCheckFailure(page, address);
            return;
        }
    }
    result_ = value;
    QDialog::accept();
}
