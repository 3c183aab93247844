// The exports: each adapts its caller's data to a dialog and copies the
// result back only on OK.
#include "portconfig/kelvane.h"

#include "portconfig/connect_string.h"
#include "portconfig/port_dialogs.h"
#include "portconfig/widget_host.h"
#include "platform/log.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPortErrorEntries = 16;

// A zero-filled driver whose connect strings go when it does.
struct EditDriver : BACnetDriver {
    // The device name is the caller's; the driver must not free it.
    void ReleaseName() { deviceName = {}; }
};

// A service shows nothing on the desktop.
bool RunsUnderServiceManager() {
    // systemd sets this variable for services that report their readiness; an empty value counts
    // as unset.
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

// Null and empty elements are skipped, so they take up no port entry.
void CopyIntoFreeEntries(CSequenceOfCharacterString& list, StavikPortEntry* entries) {
    const int count = list.Count();
    for (int i = 0; i < count; ++i) {
        CBACnetCharacterString element = list.Element(i);
        const char* text = element.Text();
        if (text && *text)
            StoreInFreePortEntry(entries, text); // no free entry: dropped
    }
}

int RunDialog(QDialog& dialog) { return dialog.exec() == QDialog::Accepted ? 0 : -1; }

} // namespace

int kelvane_edit_ports(BACnetDriver* driver) {
    // The availability test must come before the dialog is constructed, because a QWidget needs an
    // existing QApplication.
    if (!driver || !DialogsAvailable("Edit Ports"))
        return -1;
    PortListDialog dialog(driver->Ports(), ForegroundWindow());
    return RunDialog(dialog);
}

// The dialog edits a temporary driver filled from the list, so cancelling leaves the list as it
// was.
int kelvane_edit_ports_ex(CSequenceOfCharacterString& list) {
    EditDriver driver;
    CopyIntoFreeEntries(list, driver.Ports());
    if (kelvane_edit_ports(&driver) != 0)
        return -1;
    BACnetData* value = list.Get();
    if (!value)
        return -1;
    // The old contents are cleared before the value is set up again as an empty string list;
    // otherwise the appended strings would join the old ones. Entries are appended in slot order
    // without gaps, so strings in slots 0 and 3 become elements 0 and 1.
    stavik_ClearBACnetDataType(value);
    stavik_initialize_data(value, bacnet::kCharacterStringListType);
    for (const StavikPortEntry& entry : driver.startup.ports)
        if (entry.connect_string && entry.connect_string[0] != '\0')
            list.Append(entry.connect_string);
    return 0;
}

int kelvane_edit_ports_ex1(CBACnetLocalDevice device) {
    CSequenceOfCharacterString list = device.PortConnectStrings();
    return kelvane_edit_ports_ex(list);
}

int kelvane_edit_device(BACnetDriver* driver) {
    if (!driver || !DialogsAvailable("Edit Device"))
        return -1;
    DeviceDialog dialog(*driver, ForegroundWindow());
    return RunDialog(dialog);
}

int kelvane_edit_device_ex(BACnetCharacterString* name, int* instance, int* apduTimeout, int* apduSegmentTimeout,
                           int* apduRetries) {
    // All five pointers are read and written below, so a null in any of them ends the call before
    // a dialog appears.
    if (!name || !instance || !apduTimeout || !apduSegmentTimeout || !apduRetries)
        return -1;
    EditDriver driver;
    driver.deviceName = *name;
    driver.deviceInstance = *instance;
    driver.apduTimeout = *apduTimeout;
    driver.apduSegmentTimeout = *apduSegmentTimeout;
    driver.apduRetries = *apduRetries;
    const int result = kelvane_edit_device(&driver);
    if (result == 0) {
        *name = driver.deviceName;
        *instance = driver.deviceInstance;
        *apduTimeout = driver.apduTimeout;
        *apduSegmentTimeout = driver.apduSegmentTimeout;
        *apduRetries = driver.apduRetries;
    }
    // Has to run after both OK and cancel, and before driver goes out of scope: by then *name
    // holds the same string, which the driver's destructor would otherwise free.
    driver.ReleaseName();
    return result;
}

int kelvane_edit_device_ex1(CBACnetLocalDevice device) {
    StavikObject* record = device.Record();
    StavikPropertyBlock* block = device.Properties();
    // These starting values reach the dialog when the record or the property block is missing; in
    // that case nothing is stored afterwards either.
    int instance = -1, apduTimeout = 0, apduSegmentTimeout = 0, apduRetries = 0;
    if (record && block) {
        instance = record->device_instance;
        apduTimeout = static_cast<int>(block->apdu_timeout);
        apduSegmentTimeout = static_cast<int>(block->apdu_segment_timeout);
        apduRetries = static_cast<int>(block->apdu_retries);
    }
    CBACnetCharacterString name;
    if (name.Empty())
        return -1;
    if (record)
        name.Set(device.ObjectName().Text(), 0);
    // The edited name comes back in the local name object, so the device is untouched until the
    // result is known to be OK.
    if (kelvane_edit_device_ex(name.Get(), &instance, &apduTimeout, &apduSegmentTimeout, &apduRetries) != 0)
        return -1;
    if (record && block) {
        device.SetDeviceInstance(instance);
        block->apdu_timeout = static_cast<uint32_t>(apduTimeout);
        block->apdu_segment_timeout = static_cast<uint32_t>(apduSegmentTimeout);
        block->apdu_retries = static_cast<uint32_t>(apduRetries);
        device.ObjectName().Set(name.Text(), 0);
    }
    return 0;
}

int kelvane_display_port_error(BACnetDriver* driver) {
    std::string text = "Error returned from Port : \n";
    if (driver)
        for (int i = 0; i < kPortErrorEntries; ++i) {
            const StavikPortEntry& entry = driver->startup.ports[i];
            // error_text may fill its whole array without a terminator, so the length is bounded
            // by the array size.
            if (entry.error)
                text += std::string(entry.error_text, strnlen(entry.error_text, sizeof entry.error_text)) + "\n";
        }
    // With a null driver or no failed entry, the heading alone is passed on.
    return kelvane_display_port_error_ex(text.c_str());
}

int kelvane_display_port_error_ex(const char* text) {
    const char* shown = text ? text : "";
    // The service test comes first, so a service logs the error text without DialogsAvailable also
    // logging why no dialog can appear.
    if (RunsUnderServiceManager() || !DialogsAvailable("Port Error")) {
        // The text goes through "%s" so that a percent sign in it is not taken as a format.
        LogMessage(LogError, "%s", shown);
        return 0;
    }
    PortErrorDialog dialog(QString::fromUtf8(shown), ForegroundWindow());
    dialog.exec();
    return 0;
}

const char* kelvane_version() { return "1.0.0"; }
