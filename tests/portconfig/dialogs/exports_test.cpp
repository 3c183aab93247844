// The library's exports with their dialogs: results and copy-back only on OK.
#include "portconfig/kelvane.h"
#include "portconfig/port_dialogs.h"

#include "dialog_app.h"
#include "modal_script.h"

#include <QLabel>
#include <QTreeWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each test queues its dialog steps in a ModalScript and then calls an export, which returns only
// after its dialog has closed. The checks after the call compare the caller's data with what was
// there before.
class Exports : public ::testing::Test {
protected:
    // Qt needs the application object before the first widget is made, and the exports create
    // their dialogs themselves.
    void SetUp() override { EnsureDialogApp(); }

    static std::vector<std::string> Texts(CSequenceOfCharacterString& list) {
        std::vector<std::string> texts;
        for (int i = 0; i < list.Count(); ++i) {
            const char* text = list.Element(i).Text();
            // An element without text is shown as "(none)", because a std::string must not be
            // built from a null pointer.
            texts.emplace_back(text ? text : "(none)");
        }
        return texts;
    }
    // Queues three steps: select the bottom row and press delete, answer Yes, then confirm the
    // list with OK. The list shows its entries in reverse, so the bottom row is the first entry.
    // Call this before the export, since nothing can be queued while that call is waiting.
    static void DeleteFirstRowAndConfirm(ModalScript& script) {
        script.On<PortListDialog>([](PortListDialog* dialog) {
                auto* list = Child<QTreeWidget>(dialog, "1216");
                QTreeWidgetItem* last = list->topLevelItem(list->topLevelItemCount() - 1); // the first entry
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(last).center());
                Click(dialog, "1219");
            })
            .Answer(QMessageBox::Yes)
            .On<PortListDialog>([](PortListDialog* dialog) { Click(dialog, "1"); });
    }
    static std::vector<QString> DeviceFields(QDialog* dialog) {
        std::vector<QString> fields;
        // The ids are out of numerical order on purpose: 1224, the segment timeout, comes before
        // 1223, the retries, so that the result follows the argument order of
        // kelvane_edit_device_ex.
        for (const char* id : {"1220", "1221", "1222", "1224", "1223"})
            fields.push_back(Child<QLineEdit>(dialog, id)->text());
        return fields;
    }
};

// The networks differ, so deleting by network number removes one string and leaves the other two
// in their order.
const std::vector<std::string> kThree = {"TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;", "TYPE=BACNETPTP;NETWORK=2;PORT=2;",
                                         "TYPE=BACNETIP;NETWORK=3;UDPPORT=47809;"};

TEST_F(Exports, EditPortsCopiesBackOnlyOnOk) {
    CSequenceOfCharacterString list;
    for (const std::string& s : kThree)
        ASSERT_EQ(list.Append(s.c_str()), 0);

    ModalScript cancel;
    cancel.On<PortListDialog>([](PortListDialog* dialog) {
        EXPECT_EQ(Child<QTreeWidget>(dialog, "1216")->topLevelItemCount(), 3);
        Click(dialog, "2");
    });
    // Cancel returns -1 and must leave the caller's list exactly as it was.
    EXPECT_EQ(kelvane_edit_ports_ex(list), -1);
    EXPECT_EQ(Texts(list), kThree);

    ModalScript ok;
    DeleteFirstRowAndConfirm(ok);
    EXPECT_EQ(kelvane_edit_ports_ex(list), 0);
    EXPECT_TRUE(ok.Done());
    // Deleting the first entry leaves the second and third, in the same order as before.
    EXPECT_EQ(Texts(list), (std::vector<std::string>{kThree[1], kThree[2]}));
}

TEST_F(Exports, EditPortsOfADeviceAndOfADriver) {
    // A connect string stored as a double-byte string: two code-page bytes first.
    CBACnetLocalDevice device;
    CSequenceOfCharacterString ports = device.PortConnectStrings();
    ASSERT_EQ(ports.Append("xxTYPE=BACNETIP;NETWORK=3;"), 0);
    ASSERT_EQ(ports.Append(kThree[1].c_str()), 0);
    // Marks the first string as double-byte, so its first two bytes, "xx", count as a code page
    // and not as text.
    ports.Element(0).Get()->charset = 1;
    ModalScript script;
    // This step only inspects the list; the dialog stays open for the steps queued next. Network 3
    // in row 1 shows that the key after the two code-page bytes was still found.
    script.On<PortListDialog>([](PortListDialog* dialog) {
        auto* list = Child<QTreeWidget>(dialog, "1216");
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(1)->text(1), "3");
    });
    DeleteFirstRowAndConfirm(script);
    EXPECT_EQ(kelvane_edit_ports_ex1(device), 0);
    // The list is fetched from the device again, so the check looks at what the export stored
    // there.
    CSequenceOfCharacterString after = device.PortConnectStrings();
    EXPECT_EQ(Texts(after), std::vector<std::string>{kThree[1]});

    BACnetDriver driver;
    StoreInFreePortEntry(driver.Ports(), kThree[0]);
    StoreInFreePortEntry(driver.Ports(), kThree[1]);
    ModalScript driverScript;
    DeleteFirstRowAndConfirm(driverScript);
    EXPECT_EQ(kelvane_edit_ports(&driver), 0);
    // The deleted entry becomes free in place; the second port keeps index 1 and does not move up.
    EXPECT_EQ(driver.Ports()[0].connect_string, nullptr);
    EXPECT_STREQ(driver.Ports()[1].connect_string, kThree[1].c_str());
}

TEST_F(Exports, EditDeviceClampsOnOpeningAndCopiesBackOnlyOnOk) {
    CBACnetCharacterString name;
    ASSERT_EQ(name.Set("xxPlant device", 1), 0); // double-byte: opens without its code page
    // All four numbers lie outside their ranges, so the dialog must open on clamped ones: -5
    // becomes 0, 100 becomes 300, 40000 becomes 30000 and 9 becomes 5.
    int instance = -5, timeout = 100, segment = 40000, retries = 9;
    ModalScript cancel;
    cancel.On<DeviceDialog>([](DeviceDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Edit Device");
        EXPECT_EQ(DeviceFields(dialog), (std::vector<QString>{"Plant device", "0", "300", "30000", "5"}));
        Click(dialog, "2");
    });
    EXPECT_EQ(kelvane_edit_device_ex(name.Get(), &instance, &timeout, &segment, &retries), -1);
    // The clamped numbers belong to the dialog alone until OK, so after Cancel the caller still
    // has its out-of-range values.
    EXPECT_EQ(std::vector<int>({instance, timeout, segment, retries}), std::vector<int>({-5, 100, 40000, 9}));
    EXPECT_EQ(name.Get()->charset, 1);

    ModalScript ok;
    // One dialog goes through three attempts. 4194304 is one above the highest instance and 6 one
    // above the most retries; each brings up a message that an Answer step closes, and the dialog
    // stays open for the next step.
    ok.On<DeviceDialog>([](DeviceDialog* dialog) {
          SetText(dialog, "1221", "4194304");
          Click(dialog, "1");
      })
        .Answer()
        .On<DeviceDialog>([](DeviceDialog* dialog) {
            SetText(dialog, "1221", "4194303");
            SetText(dialog, "1223", "6");
            Click(dialog, "1");
        })
        .Answer()
        .On<DeviceDialog>([](DeviceDialog* dialog) {
            SetText(dialog, "1223", "2");
            // 101 characters is too long for a name. This refusal shows no message box, so the
            // same step can go on, check the focus and press OK again.
            SetText(dialog, "1220", QString(101, 'n'));
            Click(dialog, "1");
            EXPECT_TRUE(dialog->isVisible()); // a beep, no message
            EXPECT_EQ(dialog->focusWidget(), Child<QLineEdit>(dialog, "1220"));
            SetText(dialog, "1220", "Renamed");
            Click(dialog, "1");
        });
    EXPECT_EQ(kelvane_edit_device_ex(name.Get(), &instance, &timeout, &segment, &retries), 0);
    EXPECT_TRUE(ok.Done());
    ASSERT_EQ(ok.boxes.size(), 2u);
    EXPECT_EQ(ok.boxes[0].caption, "Halvorn OPC Client");
    EXPECT_EQ(ok.boxes[0].text,
              "The Device ID (Instance) you have selected is invalid.  Please select a number between 0 and 4194303.");
    EXPECT_EQ(ok.boxes[1].text, "The APDU retries you have selected is invalid.  Please select a number between 0 and 5.");
    // The timeouts were not typed, yet they come back as 300 and 30000: OK copies the clamped
    // values too.
    EXPECT_EQ(std::vector<int>({instance, timeout, segment, retries}), std::vector<int>({4194303, 300, 30000, 2}));
    EXPECT_STREQ(name.Text(), "Renamed");
    // The new name is stored as plain text, so the double-byte mark is gone. The length counts the
    // terminating null: 7 characters plus 1 gives 8.
    EXPECT_EQ(name.Get()->charset, 0);
    EXPECT_EQ(name.Get()->length, std::strlen("Renamed") + 1);
}

TEST_F(Exports, EditDeviceOfALocalDeviceUpdatesItsRecord) {
    CBACnetLocalDevice device;
    device.SetDeviceInstance(77);
    ASSERT_EQ(device.ObjectName().Set("Old"), 0);
    device.Properties()->apdu_timeout = 2000;
    device.Properties()->apdu_segment_timeout = 2500;
    device.Properties()->apdu_retries = 3;
    ModalScript script;
    script.On<DeviceDialog>([](DeviceDialog* dialog) {
        EXPECT_EQ(DeviceFields(dialog), (std::vector<QString>{"Old", "77", "2000", "2500", "3"}));
        SetText(dialog, "1220", "New");
        SetText(dialog, "1221", "1234");
        SetText(dialog, "1222", "3000");
        Click(dialog, "1");
    });
    EXPECT_EQ(kelvane_edit_device_ex1(device), 0);
    EXPECT_EQ(device.Record()->device_instance, 1234);
    // The record holds the instance number twice, and OK must update both so that they stay equal.
    EXPECT_EQ(device.Record()->object_instance, 1234);
    EXPECT_EQ(device.Properties()->apdu_timeout, 3000u);
    // The segment timeout was not edited and was already within range, so it passes through OK
    // unchanged.
    EXPECT_EQ(device.Properties()->apdu_segment_timeout, 2500u);
    EXPECT_STREQ(device.ObjectName().Text(), "New");

    // Cancel leaves the record as it was.
    ModalScript cancel;
    cancel.On<DeviceDialog>([](DeviceDialog* dialog) {
        SetText(dialog, "1221", "5");
        Click(dialog, "2");
    });
    EXPECT_EQ(kelvane_edit_device_ex1(device), -1);
    EXPECT_EQ(device.Record()->device_instance, 1234);

    // Without a Device record the dialog opens on the clamped zeros.
    CBACnetLocalDevice none;
    // After release the wrapper has no record to read or write. The dialog still opens on 0, 300,
    // 300 and 0, and OK still returns 0.
    none.release();
    ModalScript noRecord;
    noRecord.On<DeviceDialog>([](DeviceDialog* dialog) {
        EXPECT_EQ(DeviceFields(dialog), (std::vector<QString>{"", "0", "300", "300", "0"}));
        Click(dialog, "1");
    });
    EXPECT_EQ(kelvane_edit_device_ex1(none), 0);

    // The driver's own fields.
    BACnetDriver driver;
    driver.deviceInstance = 9;
    driver.apduTimeout = 400;
    driver.apduSegmentTimeout = 500;
    driver.apduRetries = 1;
    ModalScript driverScript;
    driverScript.On<DeviceDialog>([](DeviceDialog* dialog) {
        SetText(dialog, "1224", "600");
        Click(dialog, "1");
    });
    EXPECT_EQ(kelvane_edit_device(&driver), 0);
    EXPECT_EQ(driver.apduSegmentTimeout, 600);
    // The name was never set, and an OK with the field left empty must read back as an empty text.
    EXPECT_STREQ(CBACnetCharacterString::TextOf(&driver.deviceName), "");
}

TEST_F(Exports, PortErrorDialogShowsTheErrorsOfTheDriver) {
    BACnetDriver driver;
    // Entry 20 carries an error as well, but the text expected below lists only ports 0 and 3.
    for (int i : {0, 3, 20}) {
        driver.Ports()[i].error = 1;
        std::snprintf(driver.Ports()[i].error_text, sizeof driver.Ports()[i].error_text, "port %d failed", i);
    }
    // Kept outside the step because the label can be read only while the dialog is open, and the
    // comparison comes after the export has returned.
    std::string shown;
    ModalScript script;
    script.On<PortErrorDialog>([&](PortErrorDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Port Error");
        shown = Child<QLabel>(dialog, "1225")->text().toStdString();
        Click(dialog, "1");
    });
    EXPECT_EQ(kelvane_display_port_error(&driver), 0);
    EXPECT_EQ(shown, "Error returned from Port : \nport 0 failed\nport 3 failed\n");

    ModalScript empty;
    empty.On<PortErrorDialog>([&](PortErrorDialog* dialog) {
        shown = Child<QLabel>(dialog, "1225")->text().toStdString();
        Click(dialog, "1");
    });
    // A null argument still opens the dialog, with an empty text. The variable held the earlier
    // message until this step, so the empty result comes from this dialog.
    EXPECT_EQ(kelvane_display_port_error_ex(nullptr), 0);
    EXPECT_EQ(shown, "");
}

} // namespace
