// The device file and the device and port settings commands.
#include <vector>

#include "bacnet/bacnet_server.h"
#include "bacnet/device_messages.h"
#include "bip_port_string.h"
#include "bacnet/device_settings.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "record_file.h"

int CBACnetServer::LoadDeviceFile(CBACnetLocalDevice& device) const {
    record_file::Reader reader(m_deviceFilePath);
    if (!reader.IsOpen() || reader.Size() <= 0 || !device.Record()) return -1;
    std::vector<uint8_t> payload;
    if (reader.Next(payload) != record_file::ReadResult::Record) {
        LogMessage(LogInfo, "Device file %s ignored: no complete record", m_deviceFilePath.c_str());
        return -1;
    }
    if (stavik_bytes_to_object_ex(device.Record(), payload.data(), static_cast<uint32_t>(payload.size())) != 0) {
        LogMessage(LogInfo, "Device file %s ignored: the record cannot be decoded", m_deviceFilePath.c_str());
        return -1;
    }
    device.ClearSerialization();
    return 0;
}

int CBACnetServer::SaveDeviceFile(CBACnetLocalDevice& device) const {
    AtomicFileWriter writer(m_deviceFilePath);
    if (!writer.ok()) {
        LogMessage(LogError, "Unable to open the device file %s: %s", m_deviceFilePath.c_str(), writer.error().c_str());
        return -1;
    }
    if (device.Serialize() != 0) {
        LogMessage(LogError, "The Device object cannot be serialised; %s not written", m_deviceFilePath.c_str());
        return -1;
    }
    if (!record_file::Write(writer, device.SerializedData(), device.SerializedLength()) || !writer.commit()) {
        LogMessage(LogError, "Unable to write the device file %s: %s", m_deviceFilePath.c_str(), writer.error().c_str());
        return -1;
    }
    return 0;
}

void CBACnetServer::SaveDevicePathSetting() const {
    device_settings::WriteString(device_settings::kDeviceFileName, m_deviceFilePath);
}

bool CBACnetServer::EditWith(bool ports) {
    // Without a device file the editor starts from the settings the device
    // runs with, so that a saved file never blanks them.
    CBACnetLocalDevice device;
    ApplyDeviceDefaults(device);
    LoadDeviceFile(device);
    if (ports && device.PortConnectStrings().Count() <= 0) device.PortConnectStrings().Append(bip_port::kDefaultPort);
    const int result = ports ? stavik_edit_ports_ex(device, false) : stavik_edit_device(device);
    if (result != 0) return false;
    device.ClearSerialization();
    if (SaveDeviceFile(device) != 0) {
        ShowDeviceMessage(ports ? "Unable to write device settings." : "Unable to save to the configuration file.",
                          kQuestionCaption);
    }
    SaveDevicePathSetting();
    return true;
}

bool CBACnetServer::EditDeviceSettings() { return EditWith(false); }

bool CBACnetServer::EditPortSettings() { return EditWith(true); }
