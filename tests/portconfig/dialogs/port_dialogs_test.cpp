// The port list and the port sheet in real windows (offscreen), driven
// through their widgets.
#include "portconfig/port_dialogs.h"

#include "com_port_home.h"
#include "dialog_app.h"
#include "modal_script.h"

#include "bacnet/bacnet_wrappers.h"

#include <QCheckBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <cstring>

namespace {

// Adds a driver with port entries to the serial ports of ComPortHome: Com 2 and Com 3 have a
// device and Com 5 has none. The tests fill entries, open a dialog on them and compare the entries
// afterwards.
class PortDialogs : public ComPortHome {
protected:
    void SetUp() override {
        ComPortHome::SetUp();
        EnsureDialogApp();
    }
    // Puts a connect string into one entry through the library's own allocation. The text and its
    // terminating null must fit STAVIK_CONNECT_STRING_SIZE, because the copy does not check the
    // length.
    void Fill(int index, const char* text) {
        char* buffer = stavik_allocate_connect_string(driver_.Ports(), index, STAVIK_CONNECT_STRING_SIZE);
        ASSERT_NE(buffer, nullptr);
        std::strcpy(buffer, text);
    }
    // Null and empty entries are skipped, so an index into the result counts used entries and is
    // not always the entry number.
    std::vector<std::string> Strings() const {
        std::vector<std::string> texts;
        for (const StavikPortEntry& e : driver_.startup.ports)
            if (e.connect_string && e.connect_string[0] != '\0')
                texts.emplace_back(e.connect_string);
        return texts;
    }
    // The four columns are the name, the network number, the kind and a short text of settings.
    static std::vector<std::vector<QString>> Rows(PortListDialog& dialog) {
        auto* list = Child<QTreeWidget>(&dialog, "1216");
        std::vector<std::vector<QString>> rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            rows.push_back({item->text(0), item->text(1), item->text(2), item->text(3)});
        }
        return rows;
    }
    // A click on row i of the list (or below the rows when i is -1).
    static void ClickRow(PortListDialog& dialog, int i) {
        auto* list = Child<QTreeWidget>(&dialog, "1216");
        // The point for -1 is 5 pixels above the lower edge of the list, which works only while
        // the rows do not reach down that far.
        const QPoint at = i >= 0 ? list->visualItemRect(list->topLevelItem(i)).center()
                                 : QPoint(10, list->viewport()->height() - 5);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    }
    static PortPage* Current(PortSheet* sheet) {
        // The cast is unchecked and relies on every tab of the sheet being a PortPage.
        return static_cast<PortPage*>(sheet->findChild<QTabWidget*>()->currentWidget());
    }

    // The dialogs work directly on this object's entries, so it must outlive them; as a member it
    // does, since they are local to each test.
    BACnetDriver driver_;
};

const char* kIpPort = "TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;ETH=0;BBMDMAXFOREIGNDEVICES=8;FOREIGNDEVICEEXPIRYTIME=120;";

TEST_F(PortDialogs, ListShowsListedKindsInReverseOrderAndSelectsByClick) {
    // Six entries give four rows: the Annex H port is not a listed kind, and the Ethernet entry
    // without NETWORK is left out too.
    Fill(0, kIpPort);
    Fill(1, "TYPE=BACNETANEXH;NETWORK=9;");
    Fill(2, "TYPE=BACNETMSTP;NETWORK=4;PORT=2;BAUDRATE=38400;DESCRIPTION=Bus;");
    Fill(3, "TYPE=BACNETETHERNET;NIC=1;"); // no NETWORK: not listed
    Fill(4, "TYPE=BACNETPTP;NETWORK=5;PORT=3;BAUDRATE=1200;");
    Fill(5, "TYPE=BACNETETHERNET;NETWORK=6;NIC=0;DESCRIPTION=;");
    PortListDialog dialog(driver_.Ports());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Edit Ports");
    // The last entry comes first. A port with no description, or an empty one, is named after its
    // kind, as with "PTP" and "Ethernet".
    const std::vector<std::vector<QString>> rows = {
        {"Ethernet", "6", "Ethernet", "NIC = 0"},
        {"PTP", "5", "PTP", "Port=3 Baud=1200"},
        {"Bus", "4", "MSTP", "Port=2 Baud=38400"},
        {"BACnet/IP", "1", "BACnet/IP", "UDP Port = 47808"},
    };
    EXPECT_EQ(Rows(dialog), rows);
    EXPECT_FALSE(Child<QPushButton>(&dialog, "1218")->isEnabled());
    // OK stays disabled until a port has been changed; selecting a row enables Edit and Delete
    // only.
    EXPECT_FALSE(Child<QPushButton>(&dialog, "1")->isEnabled());
    ClickRow(dialog, 2);
    // The selection is reported as a network number and not as a row: row 2 is the MS/TP port on
    // network 4.
    EXPECT_EQ(dialog.SelectedNetwork(), 4);
    EXPECT_TRUE(Child<QPushButton>(&dialog, "1218")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(&dialog, "1219")->isEnabled());
    ClickRow(dialog, -1);
    EXPECT_EQ(dialog.SelectedNetwork(), -1);
    EXPECT_FALSE(Child<QPushButton>(&dialog, "1219")->isEnabled());
}

TEST_F(PortDialogs, AddRefusesAClashingPortThenWritesTheCorrectedOne) {
    Fill(0, kIpPort);
    PortListDialog dialog(driver_.Ports());
    dialog.show();
    // The steps must be queued before the click on Add, because that click returns only when the
    // sheet has closed.
    ModalScript script;
    script
        .On<PortSheet>([](PortSheet* sheet) {
            EXPECT_EQ(sheet->windowTitle(), "Add BACnet Port");
            PortPage* page = Current(sheet);
            EXPECT_EQ(page->Kind(), PortPageKind::BacnetIp);
            EXPECT_EQ(Child<QLineEdit>(page, "1202")->text(), "New Network");
            // The UDP port is left at the page's own default, which clashes with the 47808 of the
            // existing port even though the network number is free.
            SetText(page, "1201", "2");
            SetText(page, "1209", "255.0.0.0");
            Click(sheet, "1");
        })
        .Answer()
        .On<PortSheet>([](PortSheet* sheet) {
            EXPECT_TRUE(sheet->isVisible());
            // 20 is outside 47808 to 47812, so this attempt fails on the range and gets a
            // different message and caption from the clash before it.
            SetText(Current(sheet), "1207", "20");
            Click(sheet, "1");
        })
        .Answer()
        .On<PortSheet>([](PortSheet* sheet) {
            // After a refusal the focus is on the field at fault. 47812 is the upper limit and is
            // accepted.
            EXPECT_EQ(sheet->focusWidget(), Child<QLineEdit>(Current(sheet), "1207"));
            SetText(Current(sheet), "1207", "47812");
            SetText(Current(sheet), "1202", "Second");
            Click(sheet, "1");
        });
    Click(&dialog, "1217");
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_EQ(script.boxes[0].caption, "Halvorn BACnet Server API");
    EXPECT_EQ(script.boxes[0].text, "The UDP Port Number is already in use!");
    EXPECT_EQ(script.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(script.boxes[1].caption, "Halvorn OPC Client");
    EXPECT_EQ(script.boxes[1].text,
              "The UDP Port you have selected is invalid.  Please select a number between 47808 and 47812.");
    EXPECT_TRUE(Child<QPushButton>(&dialog, "1")->isEnabled());
    ASSERT_EQ(Strings().size(), 2u);
    EXPECT_EQ(Strings()[0], kIpPort);
    EXPECT_EQ(GetConnectInt(Strings()[1], "UDPPORT"), 47812);
    EXPECT_EQ(GetConnectValue(Strings()[1], "DESCRIPTION"), "Second");
    // The new port is the last entry and so the first row.
    EXPECT_EQ(Rows(dialog).front()[0], "Second");
}

TEST_F(PortDialogs, EditOnAnotherPageRewritesThePortAsThatKindAndCancelKeepsIt) {
    // The Annex H entry is not listed, so row 0 stands for entry 1. An edit that took the row for
    // the entry number would overwrite the wrong port.
    Fill(0, "TYPE=BACNETANEXH;NETWORK=7;");
    Fill(1, "TYPE=BACNETIP;NETWORK=3;UDPPORT=47809;DESCRIPTION=Plant;");
    PortListDialog dialog(driver_.Ports());
    dialog.show();
    ClickRow(dialog, 0);
    ModalScript cancel;
    cancel.On<PortSheet>([](PortSheet* sheet) { Click(sheet, "2"); });
    Click(&dialog, "1218");
    // A cancelled sheet counts as no change: OK stays disabled and the string is untouched.
    EXPECT_FALSE(Child<QPushButton>(&dialog, "1")->isEnabled());
    EXPECT_EQ(Strings()[1], "TYPE=BACNETIP;NETWORK=3;UDPPORT=47809;DESCRIPTION=Plant;");

    ClickRow(dialog, 0);
    ModalScript toEthernet;
    toEthernet.On<PortSheet>([](PortSheet* sheet) {
        EXPECT_EQ(sheet->windowTitle(), "Edit BACnet Port");
        EXPECT_EQ(Child<QLineEdit>(Current(sheet), "1207")->text(), "47809");
        // The page in front on OK decides the kind that is written. Network 3 and "Plant" carry
        // over from the BACnet/IP page, while the UDP port has no place on the Ethernet page and
        // is dropped.
        sheet->findChild<QTabWidget*>()->setCurrentIndex(1);
        Click(sheet, "1");
    });
    Click(&dialog, "1218");
    EXPECT_TRUE(toEthernet.Done());
    // The port is rewritten in its own entry, so it stays second and the unlisted Annex H port
    // keeps its text.
    EXPECT_EQ(Strings(), (std::vector<std::string>{"TYPE=BACNETANEXH;NETWORK=7;",
                                                   "TYPE=BACNETETHERNET;NETWORK=3;NIC=0;DESCRIPTION=Plant;"}));
    EXPECT_TRUE(Child<QPushButton>(&dialog, "1")->isEnabled());
}

TEST_F(PortDialogs, DeleteRemovesEveryEntryOfTheNetworkAfterYes) {
    // Two entries share network 2, but only the PTP one is listed. Rows run backwards, so the
    // BACnet/IP port is row 0 and the PTP port row 1.
    Fill(0, "TYPE=BACNETPTP;NETWORK=2;PORT=2;");
    Fill(1, "TYPE=BACNETANEXH;NETWORK=2;");
    Fill(2, kIpPort);
    PortListDialog dialog(driver_.Ports());
    dialog.show();
    ClickRow(dialog, 1); // the PTP port
    ModalScript no;
    no.Answer(QMessageBox::No);
    Click(&dialog, "1219");
    EXPECT_EQ(Strings().size(), 3u);
    // The row is selected again, so the second attempt does not depend on the selection surviving
    // the answer No.
    ClickRow(dialog, 1);
    ModalScript yes;
    yes.Answer(QMessageBox::Yes);
    Click(&dialog, "1219");
    ASSERT_EQ(yes.boxes.size(), 1u);
    EXPECT_EQ(yes.boxes[0].text, "Do you really want to delete this port?");
    // Deleting goes by network number, so the unlisted Annex H entry disappears together with the
    // PTP port that was selected.
    EXPECT_EQ(Strings(), std::vector<std::string>{kIpPort});
    EXPECT_TRUE(Child<QPushButton>(&dialog, "1")->isEnabled());
}

TEST_F(PortDialogs, AddWithAllEntriesTakenOpensNoSheet) {
    // Fills every entry, so Add finds no free one and must stop with its message. The script has a
    // step for that box only and none for a sheet.
    for (int i = 0; i < STAVIK_MAX_PORTS; ++i)
        Fill(i, ("TYPE=BACNETAPI;NETWORK=" + std::to_string(i + 1) + ";").c_str());
    PortListDialog dialog(driver_.Ports());
    dialog.show();
    ModalScript script;
    script.Answer();
    Click(&dialog, "1217");
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].text, "You cannot add any more ports!");
    EXPECT_FALSE(Child<QPushButton>(&dialog, "1")->isEnabled());
}

// The pages' own checks through their widgets: what is typed or chosen,
// the message, and whether the sheet closes.
TEST_F(PortDialogs, PagesCheckTheirFieldsOnOk) {
    // One attempt to press OK on one page. The page numbers are 0 for BACnet/IP, 1 for Ethernet, 2
    // for MS/TP and 3 for PTP. An empty message means a refusal without a message box, and focus
    // names the field that must then have the focus.
    struct Case {
        const char* what;
        int page;
        std::function<void(PortPage*)> enter;
        const char* message; // nullptr: accepted
        const char* focus;
    };
    Fill(0, "TYPE=BACNETMSTP;NETWORK=7;PORT=2;");
    // Built at run time because the missing device lies in a directory whose name differs from run
    // to run.
    const std::string missing = "Com 5 (" + MissingDevice() + ") does not exist on this machine!";
    // The clashes are checked across kinds: the existing port is MS/TP on Com 2 and network 7, and
    // the PTP page must refuse either one. Com 3 with network 8 meets neither and is accepted.
    const Case cases[] = {
        {"MS/TP MAC address 128", 2, [](PortPage* p) { SetText(p, "1201", "8"); SetText(p, "1214", "128"); },
         "The mac address you have selected is invalid.  Please select a number between 0 and 127.", "1214"},
        {"PTP on the Com port of the MS/TP port", 3, [](PortPage* p) { SetText(p, "1201", "8"); Choose(p, "1211", "Com 2"); },
         "The Com Port is already in use!", "1211"},
        {"PTP on the network of the MS/TP port", 3, [](PortPage* p) { SetText(p, "1201", "7"); Choose(p, "1211", "Com 3"); },
         "This Network Number is already in use!", "1201"},
        {"PTP on Com 3", 3, [](PortPage* p) { SetText(p, "1201", "8"); Choose(p, "1211", "Com 3"); }, nullptr, ""},
        {"network 0", 1, [](PortPage* p) { SetText(p, "1201", "0"); },
         "The network number you have selected is invalid.  Please select a number between 1 and 65534.", "1201"},
        {"name of 101 characters", 0, [](PortPage* p) { SetText(p, "1202", QString(101, 'x')); }, "", "1202"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new sheet, so no field keeps what an earlier case typed.
        PortSheet sheet("Add BACnet Port", "", driver_.Ports(), c.page);
        sheet.show();
        PortPage* page = sheet.Page(c.page);
        c.enter(page);
        ModalScript script;
        // An answer is queued only where a message box is expected; for an accepted or silently
        // refused case the script stays empty.
        if (c.message && c.message[0] != '\0')
            script.Answer();
        // Called directly instead of through the OK button; it returns once the message box, if
        // there is one, has been answered.
        sheet.accept();
        EXPECT_TRUE(script.Done());
        if (!c.message) {
            EXPECT_EQ(sheet.result(), QDialog::Accepted);
            continue;
        }
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_EQ(sheet.focusWidget(), Child<QWidget>(page, c.focus));
        std::vector<std::string> texts;
        for (const auto& box : script.boxes)
            texts.push_back(box.text);
        EXPECT_EQ(texts, c.message[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }

    // A serial device that is missing: the edited port keeps Com 5 listed,
    // and OK names the device.
    PortSheet sheet("Edit BACnet Port", "TYPE=BACNETPTP;NETWORK=9;PORT=5;", driver_.Ports(), 3);
    sheet.show();
    // Com 5 has no device but is the port being edited, so it stays in the list. Otherwise the
    // page would open on some other port.
    EXPECT_EQ(Child<QComboBox>(sheet.Page(3), "1211")->currentText(), "Com 5");
    ModalScript script;
    script.Answer();
    sheet.accept();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].text, missing);
}

TEST_F(PortDialogs, ForeignDeviceAsksFirstThenChecksTheBbmdAddress) {
    PortSheet sheet("Add BACnet Port", "", driver_.Ports(), 0);
    sheet.show();
    PortPage* page = sheet.Page(0);
    EXPECT_FALSE(Child<QLineEdit>(page, "1204")->isEnabled());
    // The check box enables the BBMD address and the expiry time, which stay locked for an
    // ordinary port.
    Child<QCheckBox>(page, "1203")->click();
    EXPECT_TRUE(Child<QLineEdit>(page, "1204")->isEnabled());
    EXPECT_TRUE(Child<QLineEdit>(page, "1206")->isEnabled());
    SetText(page, "1209", "255.255.255.0");
    // The address is wrong from the start, so the number of boxes shows the order of the checks:
    // after No there is one box, and the address has not been complained about.
    SetText(page, "1204", "not an address");
    ModalScript no;
    no.Answer(QMessageBox::No);
    sheet.accept();
    ASSERT_EQ(no.boxes.size(), 1u);
    EXPECT_EQ(no.boxes[0].text, kBbmdConfirmation);
    EXPECT_EQ(no.boxes[0].caption, "Halvorn BACnet Server API");
    EXPECT_TRUE(sheet.isVisible());
    ModalScript yes;
    // Two replies are needed now: Yes to the question, then one to close the message about the
    // address.
    yes.Answer(QMessageBox::Yes).Answer();
    sheet.accept();
    EXPECT_TRUE(yes.Done());
    ASSERT_EQ(yes.boxes.size(), 2u);
    EXPECT_EQ(yes.boxes[1].text, "The Foreign Device Address is invalid, please enter an address eg 192.168.0.4");
    EXPECT_TRUE(sheet.isVisible());

    SetText(page, "1204", "192.168.0.4");
    ModalScript accept;
    // With a valid address the question is still asked again, but it is the only box before the
    // sheet closes.
    accept.Answer(QMessageBox::Yes);
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    const auto text = BuildPortString(sheet.Result());
    ASSERT_TRUE(text);
    EXPECT_EQ(GetConnectValue(*text, "BBMDIPADDRESS"), "192.168.0.4");
    // The expiry time was not typed; 60 is what a port turned into a foreign device on this page
    // gets.
    EXPECT_EQ(GetConnectInt(*text, "FOREIGNDEVICEEXPIRYTIME"), 60);
}

TEST_F(PortDialogs, PagesOpenClampedAndOnTheMachinesLists) {
    // The out-of-range numbers are pulled to the nearest limit: network 0 becomes 1, TS 300
    // becomes 127, MAX_MASTER 0 becomes 1 and MAX_INFO_FRAMES 80 becomes 50. The baud rate 57600
    // is replaced by 9600, not by a nearby rate.
    const std::string start = "TYPE=BACNETMSTP;NETWORK=0;PORT=3;BAUDRATE=57600;TS=300;MAX_MASTER=0;MAX_INFO_FRAMES=80;";
    PortSheet sheet("Edit BACnet Port", start, driver_.Ports(), 2);
    sheet.show();
    PortPage* mstp = sheet.Page(2);
    EXPECT_EQ(Child<QLineEdit>(mstp, "1201")->text(), "1");
    EXPECT_EQ(Child<QLineEdit>(mstp, "1214")->text(), "127");
    EXPECT_EQ(Child<QLineEdit>(mstp, "1213")->text(), "1");
    EXPECT_EQ(Child<QLineEdit>(mstp, "1215")->text(), "50");
    EXPECT_EQ(Child<QComboBox>(mstp, "1211")->currentText(), "Com 3");
    EXPECT_EQ(Child<QComboBox>(mstp, "1212")->currentText(), "9600");
    auto* serial = Child<QComboBox>(mstp, "1211");
    // This port uses Com 3, so nothing keeps Com 5 in the list as it did for the port edited on
    // Com 5.
    for (int i = 0; i < serial->count(); ++i)
        EXPECT_NE(serial->itemText(i), "Com 5"); // its device is missing

    // The BACnet/IP page lists this machine's addresses and offers the
    // chosen address's mask.
    PortSheet ip("Edit BACnet Port", "TYPE=BACNETIP;NETWORK=2;IPADDRESS=127.0.0.1;", driver_.Ports(), 0);
    ip.show();
    EXPECT_EQ(Child<QComboBox>(ip.Page(0), "1208")->currentText(), "127.0.0.1");
    EXPECT_EQ(Child<QLineEdit>(ip.Page(0), "1209")->text(), "255.0.0.0");
    // No BBMD address is given, so the expiry time opens at 120 and not at the 60 of a foreign
    // device.
    EXPECT_EQ(Child<QLineEdit>(ip.Page(0), "1206")->text(), "120");
}

} // namespace
