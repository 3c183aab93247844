// The four pages of the port sheet.
#include "port_pages.h"

#include "message_boxes.h"
#include "portconfig/local_machine.h"
#include "platform/com_ports.h"

#include <QCheckBox>
#include <algorithm>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>

namespace {

// The two overloads convert in opposite directions: std::string to QString for filling fields, and
// a field's content to UTF-8 std::string for reading them.
QString Text(const std::string& s) { return QString::fromStdString(s); }
std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

// Selects by the item's data, not by its row. If the value is not listed, the first row is taken,
// and an empty list ends with no selection (-1).
void Select(QComboBox* list, int data) {
    const int at = list->findData(data);
    list->setCurrentIndex(at >= 0 ? at : (list->count() > 0 ? 0 : -1));
}

class BacnetIpPage : public PortPage {
public:
    // Only creates the widgets. Their values arrive later through Fill, which EnsureInitialised
    // calls.
    explicit BacnetIpPage(std::string start) : PortPage(PortPageKind::BacnetIp, std::move(start)) {
        udpPort_ = AddEdit(port_field::kUdpPort, "Port", 80);
        address_ = AddList(port_field::kIpAddress, "I.P Address");
        subnetMask_ = AddEdit(port_field::kSubnetMask, "Subnet Mask (x.x.x.x)");
        // The registration with a BBMD in a frame of its own.
        auto* registration = new QGroupBox(this);
        auto* form = new QFormLayout(registration);
        Form()->addRow(registration);
        foreignDevice_ = new QCheckBox("Foreign Device", registration);
        foreignDevice_->setObjectName(port_field::kForeignDevice);
        form->addRow(foreignDevice_);
        // Passing the inner form places these fields in the registration frame and not directly on
        // the page.
        timeToLive_ = AddEdit(port_field::kTimeToLive, "Time to live", 80, form);
        bbmdAddress_ = AddEdit(port_field::kBbmdAddress, "Address (x.x.x.x)", 0, form);
        bbmdPort_ = AddEdit(port_field::kBbmdPort, "Port", 80, form);
        // The clicked signal comes from the user and not from setChecked, so Fill does not set off
        // this toggle and has to set the enabled state itself. From that matching start, each
        // click flips the box and the fields together.
        connect(foreignDevice_, &QCheckBox::clicked, this, [this] {
            for (QWidget* field : BbmdFields())
                field->setEnabled(!field->isEnabled());
        });
    }

    // Starts from the base class's values and adds the page's own as raw text, without checking
    // them. The BBMD fields are read even while they are disabled.
    PortPageInput Read() const override {
        PortPageInput in = PortPage::Read();
        in.udpPort = Text(udpPort_);
        in.ipAddress = address_->currentText().toStdString();
        in.subnetMask = Text(subnetMask_);
        in.foreignDevice = foreignDevice_->isChecked();
        in.timeToLive = Text(timeToLive_);
        in.bbmdAddress = Text(bbmdAddress_);
        in.bbmdPort = Text(bbmdPort_);
        return in;
    }

protected:
    void Fill(const PortPageInput& in) override {
        foreignDevice_->setChecked(in.foreignDevice);
        for (QWidget* field : BbmdFields())
            field->setEnabled(in.foreignDevice);
        bbmdAddress_->setText(Text(in.bbmdAddress));
        bbmdPort_->setText(Text(in.bbmdPort));
        timeToLive_->setText(Text(in.timeToLive));
        udpPort_->setText(Text(in.udpPort));
        const std::vector<LocalIpAddress> addresses = LocalIpAddresses();
        for (const LocalIpAddress& a : addresses)
            address_->addItem(Text(a.address));
        // The index refers to the addresses vector, so it fits the list only because the items
        // were added from that vector in the same order.
        address_->setCurrentIndex(ChosenAddress(addresses, in.ipAddress));
        // A mask already in the port's settings wins; only an empty one is replaced by a mask
        // offered for the address.
        subnetMask_->setText(Text(in.subnetMask.empty() ? OfferedSubnetMask(addresses, in.ipAddress) : in.subnetMask));
    }

private:
    // The fields that take part in the foreign device registration; the constructor's toggle and
    // Fill both go through this list, so a further field needs adding only here.
    std::array<QWidget*, 3> BbmdFields() const { return {bbmdAddress_, bbmdPort_, timeToLive_}; }

    QLineEdit* udpPort_;
    QComboBox* address_;
    QLineEdit* subnetMask_;
    QCheckBox* foreignDevice_;
    QLineEdit* timeToLive_;
    QLineEdit* bbmdAddress_;
    QLineEdit* bbmdPort_;
};

class EthernetPage : public PortPage {
public:
    explicit EthernetPage(std::string start) : PortPage(PortPageKind::Ethernet, std::move(start)) {
        adapter_ = AddList(port_field::kAdapter, "Adapter");
        adapter_->setMinimumWidth(260);
    }

    PortPageInput Read() const override {
        PortPageInput in = PortPage::Read();
        // The value is the adapter's position as stored with the item, not its row in the list.
        // Without a selection it is -1.
        in.adapter = adapter_->currentIndex() >= 0 ? adapter_->currentData().toInt() : -1;
        return in;
    }

protected:
    void Fill(const PortPageInput& in) override {
        std::vector<LocalAdapter> adapters;
        std::string error;
        // An error is reported but does not stop the page: whatever adapters were returned are
        // still listed. If there are none, nothing is selected and Read yields -1.
        if (!LocalAdapters(adapters, error))
            WarningBox(this, "Halvorn OPC - Error", Text("Error while getting adapters : " + error));
        for (const LocalAdapter& a : adapters)
            adapter_->addItem(Text(a.description), a.position);
        Select(adapter_, in.adapter);
    }

private:
    QComboBox* adapter_;
};

// MS/TP and PTP: a serial port and its baud rate; MS/TP adds its station
// settings.
class SerialPage : public PortPage {
public:
    // The station fields are created for MS/TP only. For PTP their pointers stay null, and Read
    // and Fill use that to tell the two kinds apart.
    SerialPage(PortPageKind kind, std::string start) : PortPage(kind, std::move(start)) {
        serialPort_ = AddList(port_field::kSerialPort, "Serial Port");
        baudRate_ = AddList(port_field::kBaudRate, "Baud Rate");
        for (int rate : BaudRates(kind))
            baudRate_->addItem(QString::number(rate), rate);
        if (kind == PortPageKind::Mstp) {
            macAddress_ = AddEdit(port_field::kMacAddress, "MAC Address", 80);
            maxMaster_ = AddEdit(port_field::kMaxMaster, "Max Master", 80);
            maxInfoFrames_ = AddEdit(port_field::kMaxInfoFrames, "Max Info Frames", 80);
        }
    }

    PortPageInput Read() const override {
        PortPageInput in = PortPage::Read();
        // An empty list has no current item, so port 1 and, below, 9600 baud stand in for the
        // missing choice.
        in.serialPort = serialPort_->currentIndex() >= 0 ? serialPort_->currentData().toInt() : 1;
        in.baudRate = baudRate_->currentIndex() >= 0 ? baudRate_->currentData().toInt() : 9600;
        // One test covers all three station fields, since the constructor creates them together.
        if (macAddress_) {
            in.macAddress = Text(macAddress_);
            in.maxMaster = Text(maxMaster_);
            in.maxInfoFrames = Text(maxInfoFrames_);
        }
        return in;
    }

protected:
    void Fill(const PortPageInput& in) override {
        // The serial devices of this machine; the port's own stays listed
        // when its device is missing, so that OK can say so.
        std::vector<int> ports = AvailableComPorts();
        // Adding the missing port keeps Select from falling back to the first row and quietly
        // changing the setting. With devices 1 and 4 and a port set to 3, the list becomes 1, 3,
        // 4.
        if (std::find(ports.begin(), ports.end(), in.serialPort) == ports.end()) {
            ports.push_back(in.serialPort);
            std::sort(ports.begin(), ports.end());
        }
        for (int n : ports) {
            serialPort_->addItem(QString("Com %1").arg(n), n);
            // The item just added is the last one, hence count() - 1; its tooltip shows the device
            // behind the Com number.
            serialPort_->setItemData(serialPort_->count() - 1, Text(ComPortDevice(n)), Qt::ToolTipRole);
        }
        Select(serialPort_, in.serialPort);
        Select(baudRate_, in.baudRate);
        if (macAddress_) {
            macAddress_->setText(Text(in.macAddress));
            maxMaster_->setText(Text(in.maxMaster));
            maxInfoFrames_->setText(Text(in.maxInfoFrames));
        }
    }

private:
    QComboBox* serialPort_;
    QComboBox* baudRate_;
    // The null initialisers matter: for PTP nothing else sets these pointers before they are
    // tested.
    QLineEdit* macAddress_ = nullptr;
    QLineEdit* maxMaster_ = nullptr;
    QLineEdit* maxInfoFrames_ = nullptr;
};

} // namespace

// Name and network are added here, before the derived constructor runs, so they head each page.
// The starting string is only stored, because a virtual call to Fill from this constructor would
// not reach the derived class.
PortPage::PortPage(PortPageKind kind, std::string startingString)
    : kind_(kind), start_(std::move(startingString)), form_(new QFormLayout(this)) {
    setWindowTitle(PageTitle(kind));
    name_ = AddEdit(port_field::kName, "Name");
    network_ = AddEdit(port_field::kNetwork, "Network", 80);
}

// Fills the fields from the starting string on the first call. Later calls do nothing, so what the
// user has typed survives and list items are not added twice.
void PortPage::EnsureInitialised() {
    if (initialised_)
        return;
    // Set before Fill, because Fill can open a warning box, whose event loop might lead back here
    // while the page is only half filled.
    initialised_ = true;
    const PortPageInput in = InitialPageInput(kind_, start_);
    name_->setText(QString::fromStdString(in.name));
    network_->setText(QString::fromStdString(in.network));
    Fill(in);
}

// Supplies the kind and the two shared fields; the overrides call this first and add their own
// values.
PortPageInput PortPage::Read() const {
    PortPageInput in;
    in.kind = kind_;
    in.name = Text(name_);
    in.network = Text(network_);
    return in;
}

// Without a form the field goes on the page's own layout; with one, it also gets that form's
// widget as its parent. A width of 0 or less sets no limit.
QLineEdit* PortPage::AddEdit(const char* id, const QString& label, int width, QFormLayout* form) {
    auto* edit = new QLineEdit(form ? form->parentWidget() : this);
    edit->setObjectName(id);
    if (width > 0)
        edit->setMaximumWidth(width);
    (form ? form : form_)->addRow(label, edit);
    return edit;
}

QComboBox* PortPage::AddList(const char* id, const QString& label) {
    auto* list = new QComboBox(this);
    list->setObjectName(id);
    form_->addRow(label, list);
    return list;
}

// The page is created without a parent, so the caller has to take ownership. Its fields stay empty
// until EnsureInitialised is called. MS/TP and PTP share a class and differ by the kind passed in;
// a value outside the enumeration gives a null pointer.
PortPage* MakePortPage(PortPageKind kind, const std::string& start) {
    switch (kind) {
    case PortPageKind::BacnetIp: return new BacnetIpPage(start);
    case PortPageKind::Ethernet: return new EthernetPage(start);
    case PortPageKind::Mstp:
    case PortPageKind::Ptp: return new SerialPage(kind, start);
    }
    return nullptr;
}
