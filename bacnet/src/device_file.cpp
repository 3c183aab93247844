// The device file and the device and port settings commands.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "bacnet/bacnet_server.h"
#include "bacnet/device_messages.h"
#include "bip_port_string.h"
#include "bacnet/device_settings.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "record_file.h"

namespace {

// The device file decoded into device: empty when it was (or *missing when
// there is none), else why it cannot be used.
std::string ReadDeviceFile(const std::string& path, CBACnetLocalDevice& device, bool* missing) {
    *missing = false;
    // The file holds one record: a 4-byte length, then the serialised Device object. The checks
    // run from the outside in, so that the message names the first thing that is wrong.
    record_file::Reader reader(path);
    if (!reader.IsOpen()) {
        *missing = reader.OpenError() == ENOENT;
        // A missing file also yields a text here, so callers have to look at *missing before
        // treating the text as a problem.
        return std::string("it cannot be opened: ") + std::strerror(reader.OpenError());
    }
    if (reader.Size() < 0) return "its size cannot be read";
    if (reader.Size() == 0) return "the file is empty";
    if (!device.Record()) return "no Device record to read it into";
    std::vector<uint8_t> payload;
    char text[160];
    switch (reader.Next(payload)) {
    case record_file::ReadResult::Record:
        break;
    case record_file::ReadResult::BadLength:
        std::snprintf(text, sizeof text, "its record length %u is not between 1 and %u", reader.LastLength(),
                      record_file::kMaxRecordLength);
        return text;
    case record_file::ReadResult::End:
        // Below 4 bytes there is no full length to quote. Otherwise the 4 length bytes are taken
        // off: a 54-byte file announcing 100 is reported as 100 announced, 50 present.
        if (reader.Size() < 4) return "the file is shorter than its 4-byte record length";
        std::snprintf(text, sizeof text, "the file ends inside its record (%u bytes announced, %ld present)",
                      reader.LastLength(), reader.Size() - 4);
        return text;
    case record_file::ReadResult::Failed:
        return std::string("it cannot be read: ") + std::strerror(errno);
    }
    if (stavik_bytes_to_object_ex(device.Record(), payload.data(), static_cast<uint32_t>(payload.size())) != 0)
        return "its record cannot be decoded";
    // Drops serialised bytes held from before the decode, as they no longer match the record.
    device.ClearSerialization();
    return {};
}

// Logs a device file problem once until it or the file changes.
void ReportDeviceFileProblem(const std::string& path, const std::string& problem) {
    // Shared by all callers and guarded by the mutex. Only the latest problem is remembered, so
    // one start or edit that reads the same bad file twice logs it once.
    static std::mutex mutex;
    static std::string reported;
    std::lock_guard lock(mutex);
    // Zeroed first, so that a failed stat still gives a steady key. Inode, size and modification
    // time in nanoseconds make a replaced or edited file count as new even when the problem text
    // is the same.
    struct stat st {};
    stat(path.c_str(), &st);
    const std::string key = path + "\n" + problem + "\n" + std::to_string(st.st_ino) + "/" +
                            std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec);
    if (problem.empty() || key == reported) {
        // A readable or missing file resets the memory, so the same problem is logged again if it
        // returns.
        if (problem.empty()) reported.clear();
        return;
    }
    reported = key;
    LogMessage(LogError,
               "The device file %s cannot be used: %s. It is kept as it is; the device does not start until the file "
               "is mended or removed (or the device is set again with --device-* and --port)",
               path.c_str(), problem.c_str());
}

}  // namespace

// Decodes the file over the given device. A missing file gives -1 like a damaged one but is not
// logged, and callers then go on with the settings already in device.
int CBACnetServer::LoadDeviceFile(CBACnetLocalDevice& device) const {
    bool missing = false;
    const std::string problem = ReadDeviceFile(m_deviceFilePath, device, &missing);
    ReportDeviceFileProblem(m_deviceFilePath, missing ? std::string() : problem);
    return problem.empty() ? 0 : -1;
}

// Decodes into a scratch device, so that asking changes none of the driver's records. True only
// for a file that exists and cannot be used.
bool CBACnetServer::DeviceFileUnusable() const {
    CBACnetLocalDevice scratch;
    bool missing = false;
    const std::string problem = ReadDeviceFile(m_deviceFilePath, scratch, &missing);
    ReportDeviceFileProblem(m_deviceFilePath, missing ? std::string() : problem);
    return !problem.empty() && !missing;
}

// Writes the Device object as the single length-prefixed record that ReadDeviceFile expects.
// Serialising comes before the first write and commit is tried only after a complete write, so a
// failure at either step returns with nothing committed.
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

// Stores the path the constructor reads at the next program start.
void CBACnetServer::SaveDevicePathSetting() const {
    device_settings::WriteString(device_settings::kDeviceFileName, m_deviceFilePath);
}

// Edits a device of its own, not the running one: the result goes to the device file and takes
// effect when PrepareDevice next loads it. Returns false when a damaged file could not be copied
// or the editor gave a nonzero result; the device file and its registry path are then not written.
bool CBACnetServer::EditWith(bool ports) {
    // Without a device file the editor starts from the settings the device
    // runs with, so that a saved file never blanks them.
    CBACnetLocalDevice device;
    // Defaults go in first and the file is decoded over them, the same layering as in
    // PrepareDevice.
    ApplyDeviceDefaults(device);
    // A damaged file is written over only with a copy of it kept beside.
    if (LoadDeviceFile(device) != 0 && DeviceFileUnusable()) {
        const std::string copy = record_file::KeepDamagedCopy(m_deviceFilePath);
        // Without a copy the edit is refused, since saving would destroy the only trace of the
        // damaged settings.
        if (copy.empty()) return false;
        LogMessage(LogError, "The damaged device file %s is kept as %s; the new settings start from the defaults",
                   m_deviceFilePath.c_str(), copy.c_str());
    }
    // Gives the port editor an entry to start from when neither the defaults nor the file named a
    // port.
    if (ports && device.PortConnectStrings().Count() <= 0) device.PortConnectStrings().Append(bip_port::kDefaultPort);
    const int result = ports ? stavik_edit_ports_ex(device, false) : stavik_edit_device(device);
    if (result != 0) return false;
    // The editor changed the record, so SaveDeviceFile has to serialise it afresh.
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
