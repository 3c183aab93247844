/*
 * Tests the commands that edit device and port settings, and the callbacks that report property
 * changes. The editing tests install an editor function, run the command on a server, then look at
 * the saved device file, the path setting and the messages shown. The callback test passes changes
 * straight to the callback and checks the write-back queue and the changed flag. Editors, message
 * handler, queue and flag live outside the test objects, so they are reset between uses.
 */
#include <string>
#include <vector>

#include "bacnet/device_callbacks.h"
#include "bacnet/device_messages.h"
#include "device_fixture.h"
#include "engine/gateway_queues.h"

namespace {

class DeviceCommands : public ProgramHome {
protected:
    void SetUp() override {
        ProgramHome::SetUp();
        // The base SetUp turns the desktop off, and messages are shown only with it on, so this
        // has to follow the base call.
        SetNoDesktop(false);
        SetDeviceMessageHandler([this](const std::string& text, const std::string& caption) {
            messages_.push_back(caption + ": " + text);
        });
    }
    // The message handler captures this, so it must be removed before the fixture object is
    // destroyed.
    void TearDown() override {
        SetStackDeviceEditor({});
        SetStackPortsEditor({});
        SetDeviceMessageHandler({});
        ProgramHome::TearDown();
    }
    std::string DevicePathSetting() {
        return registry::ReadString(RegistryRoot::LocalMachine, kProgramRegistryKey, "DeviceFileName").value_or("");
    }
    std::vector<std::string> messages_;
};

TEST_F(DeviceCommands, DeviceSettingsSaveWhatTheEditorAccepted) {
    CBACnetServer server;
    EXPECT_FALSE(server.EditDeviceSettings());  // no editor: cancelled
    EXPECT_FALSE(std::filesystem::exists(server.DeviceFilePath()));

    // The editor changes the name and, when Set gives 0, returns -1 to cancel. The changed name
    // must then reach neither the file nor the path setting.
    SetStackDeviceEditor([](CBACnetLocalDevice device) { return device.ObjectName().Set("Edited") == 0 ? -1 : 0; });
    EXPECT_FALSE(server.EditDeviceSettings());  // the editor cancelled
    EXPECT_FALSE(std::filesystem::exists(server.DeviceFilePath()));
    EXPECT_EQ(DevicePathSetting(), "");

    // The device is passed by value, yet the edits turn up in the saved file, so the copy has to
    // share its record with the original.
    SetStackDeviceEditor([](CBACnetLocalDevice device) {
        device.ObjectName().Set("Edited");
        device.SetDeviceInstance(321);
        return 0;
    });
    EXPECT_TRUE(server.EditDeviceSettings());
    EXPECT_EQ(DevicePathSetting(), server.DeviceFilePath());
    CBACnetLocalDevice saved;
    ASSERT_EQ(server.LoadDeviceFile(saved), 0);
    EXPECT_STREQ(saved.ObjectName().Text(), "Edited");
    EXPECT_EQ(saved.DeviceInstance(), 321);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(DeviceCommands, PortSettingsStartFromTheDefaultPortAndReportSaveFailures) {
    // Stored before the server exists; the editor below checks that the 7 comes through.
    SetDword("apdu_retries", 7);
    SetStackPortsEditor([](CBACnetLocalDevice device, bool flag) {
        EXPECT_FALSE(flag);
        // Without a device file the editor sees the settings the device runs with.
        EXPECT_STREQ(device.ObjectName().Text(), "Halvorn OPC Client");
        EXPECT_EQ(device.Properties()->apdu_retries, 7u);
        CSequenceOfCharacterString ports = device.PortConnectStrings();
        EXPECT_EQ(ports.Count(), 1);
        EXPECT_STREQ(ports.Element(0).Text(),
                     "TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;ETH=0;BBMDMAXFOREIGNDEVICES=8;FOREIGNDEVICEEXPIRYTIME=120;");
        // The default port and this one make the two counted in the saved file.
        ports.Append("TYPE=BACNETMSTP;NETWORK=2;");
        return 0;
    });
    {
        CBACnetServer server;
        EXPECT_TRUE(server.EditPortSettings());
        CBACnetLocalDevice saved;
        ASSERT_EQ(server.LoadDeviceFile(saved), 0);
        EXPECT_EQ(saved.PortConnectStrings().Count(), 2);
    }

    // The directory does not exist, so saving must fail. The ports editor is still installed and
    // checks once more that it starts from the single default port.
    registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, "DeviceFileName",
                          home_ + "/missing/bacnet_device.cfg");
    CBACnetServer server;
    EXPECT_TRUE(server.EditPortSettings());  // a change all the same
    EXPECT_EQ(messages_, std::vector<std::string>{"Halvorn OPC Client: Unable to write device settings."});
    // This save fails as well, but with its own message, which makes the second and last one in
    // the list.
    SetStackDeviceEditor([](CBACnetLocalDevice) { return 0; });
    EXPECT_TRUE(server.EditDeviceSettings());
    EXPECT_EQ(messages_.back(), "Halvorn OPC Client: Unable to save to the configuration file.");
    SetNoDesktop(true);
    EXPECT_TRUE(server.EditDeviceSettings());
    EXPECT_EQ(messages_.size(), 2u);  // nothing shown without a desktop
}

// Elements 0, 1 and 5 of reference come out as the entry's object type, instance and device
// instance; element 2 is the property, 85 or 77 in the rows of the test.
struct CallbackCase {
    const char* what;
    int32_t reference[6];
    uint8_t reported;
    uint8_t forward;
    bool queued;
    bool flagged;
};

// An entry is queued when reported and forward are both set. The flag goes up for a reported
// object name, forwarded or not. So the second row gives both, the third only the flag and the
// last neither, although its forward is 1.
TEST(DeviceCallbacks, ReportsQueueAndFlagAsTheyShould) {
    BACnetData value{};
    value.tag = STAVIK_TYPE_REAL;
    value.u.real = 12.5f;
    const CallbackCase cases[] = {
        {"present value, forwarded", {2, 7, 85, -1, 16, 1234}, 1, 1, true, false},
        {"object name, forwarded", {2, 7, 77, -1, 0, 1234}, 1, 1, true, true},
        {"object name, not forwarded", {2, 7, 77, -1, 0, 1234}, 1, 0, false, true},
        {"present value, program's own", {2, 7, 85, -1, 0, 1234}, 1, 0, false, false},
        {"not reported", {2, 7, 77, -1, 0, 1234}, 0, 1, false, false},
    };
    for (const auto& c : cases) {
        // Flag and queue outlive a case. Without this reset an entry left by earlier work would be
        // popped as the result of the current row.
        DeviceChangedFlag() = 0;
        WriteBackEntry stale;
        while (PopWriteBack(stale) == 0) ReleaseWriteBack(stale);
        OnPropertyChanged(c.reference, c.reported, &value, 3, nullptr, c.forward);
        EXPECT_EQ(CBACnetServer::DeviceChanged(), c.flagged) << c.what;
        WriteBackEntry entry;
        ASSERT_EQ(PopWriteBack(entry) == 0, c.queued) << c.what;
        // No entry was popped, so there is nothing to compare or release.
        if (!c.queued) continue;
        EXPECT_EQ(entry.DeviceInstance, 1234);
        EXPECT_EQ(entry.ObjectType, 2);
        EXPECT_EQ(entry.Instance, 7);
        EXPECT_EQ(entry.Status, 3);
        EXPECT_EQ(entry.Value.tag, uint32_t(STAVIK_TYPE_REAL));
        EXPECT_EQ(entry.Value.u.real, 12.5f);
        ReleaseWriteBack(entry);
    }
    DeviceChangedFlag() = 0;
    // This callback raises the flag without queueing anything.
    OnDeviceChanged();
    EXPECT_TRUE(CBACnetServer::DeviceChanged());
    EXPECT_EQ(WriteBackQueueSize(), 0u);
}

}  // namespace
