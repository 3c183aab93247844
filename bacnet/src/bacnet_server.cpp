// CBACnetServer: construction, device start-up and shutdown.
#include "bacnet/bacnet_server.h"

#include <cstring>

#include "bacnet/device_callbacks.h"
#include "bacnet/device_messages.h"
#include "bacnet/host_flags.h"
#include "bip_port_string.h"
#include "bacnet/device_settings.h"
#include "platform/log.h"
#include "platform/program_dir.h"

using namespace device_settings;

namespace {

// Highest trace level that StartStack tells apart: above 2 it switches on all eight trace bytes.
constexpr uint32_t kTraceAll = 3;
constexpr uint8_t kTraceOn = 255;
constexpr int32_t kEndOfRestore = 5;
// Table size put into the BACnet/IP connect strings at each start, in place of the number stored
// in them.
constexpr int kForeignDevicesAtStart = 8;

// Tells whether a loaded objects file brought a Device object with it. Slots of the table may be
// null and are passed over.
bool HoldsDeviceRecord(const BACnetObjectTable& objects) {
    for (int i = 0; i < objects.Size(); ++i) {
        const StavikObject* record = objects.At(i);
        if (record && record->object_type == bacnet::kDeviceType) return true;
    }
    return false;
}

}  // namespace

// The stack's memory comes up first, before the tables that are created on top of it. A table that
// cannot be created is logged and construction goes on, which is why later code tests
// objects.table before using it. The three file paths come from the registry, or else lie in the
// program directory, such as its baclog.txt.
CBACnetServer::CBACnetServer() {
    stavik_mem_init();
    if (m_driver.objects.Create() != 0) LogMessage(LogError, "Unable to create the BACnet object table");
    if (m_driver.events.Create() != 0) LogMessage(LogError, "Unable to create the BACnet event message stack");
    if (m_driver.propertyValues.Create() != 0) LogMessage(LogError, "Unable to create the BACnet property list");
    m_logging = ReadDword(kLogging, 0);
    const std::string directory = ProgramDirectory();
    m_logFilePath = ReadString(kLogFileName, directory + "baclog.txt");
    m_objectsFilePath = ReadString(kObjectsFileName, directory + "bacnet_objects.dat");
    m_deviceFilePath = ReadString(kDeviceFileName, directory + "bacnet_device.cfg");
}

// Tears down in dependency order: the stack is stopped while the event and object tables still
// exist, then the tables, the error text and the connect strings are released. stavik_mem_term
// comes last because the releases before it still go through the stack's allocator.
CBACnetServer::~CBACnetServer() {
    std::string().swap(m_logFilePath);
    std::string().swap(m_deviceFilePath);
    std::string().swap(m_objectsFilePath);
    m_driver.propertyValues.Release();
    stavik_clear_event_message(m_driver.eventMessage);
    stavik_destroy();
    m_driver.events.Release();
    m_driver.objects.Release();
    m_driver.DeleteIndexTables();
    stavik_free(m_driver.startupError);
    m_driver.startupError = nullptr;
    stavik_destroy_connect_strings(m_driver.startup.ports);
    stavik_mem_term();
}

// Stops the stack but leaves the object table and the startup parameters in place. A later
// StartDevice(true) clears the table and reloads it from the objects file.
void CBACnetServer::StopDevice() {
    m_driver.propertyValues.Release();
    stavik_clear_event_message(m_driver.eventMessage);
    stavik_destroy();
}

// Gives 0 when the stack runs, else -1. The device file is tried first, so an unusable one ends
// the start before any record is changed; a missing one does not count as unusable. Callbacks are
// registered only after the stack has started.
int CBACnetServer::StartDevice(bool restart) {
    if (DeviceFileUnusable()) return -1;
    PrepareDevice(restart);
    if (StartStack() != 0) {
        if (!NoDesktop()) DisplayPortError(m_driver.startupError);
        return -1;
    }
    RegisterDeviceCallbacks();
    return 0;
}

// Builds the records StartStack reads, in layers: the objects file on a restart, defaults if that
// gave no usable Device object, then the device file over both. The log object and the ports come
// last because they depend on the instance and the port list that the device file may have
// replaced.
void CBACnetServer::PrepareDevice(bool restart) {
    bool loaded = false;
    if (restart && m_driver.objects.table) {
        m_driver.ClearObjects();
        loaded = LoadObjectsFile(m_objectsFilePath) == 0;
        // The stack leaves the Device object out of the objects file; its
        // settings then come from the defaults as on a first start.
        loaded = loaded && HoldsDeviceRecord(m_driver.objects);
        CBACnetLocalDevice device(m_driver);
        device.FileObject().FilePath().Set(m_objectsFilePath.c_str());
    }
    // Also reached on a first start, where loaded stays false because the objects file is not
    // read.
    if (!loaded) ApplyDefaults();

    {
        // The device file may carry another instance: the device's records follow it.
        m_driver.DeleteIndexTables();
        // Created after the index tables are dropped, so that it indexes the records as they are
        // now. Setting the instance to the value just decoded looks redundant, but it is what
        // moves the other records to that instance. If the file is missing, the settings made
        // above stand.
        CBACnetLocalDevice device(m_driver);
        if (LoadDeviceFile(device) == 0) device.SetDeviceInstance(device.DeviceInstance());
    }
    if (m_logging) PrepareLogObject();
    RewriteBacnetIpPorts();
}

// Gives the Device object its registry defaults, and creates the internal objects file object and
// a first port.
void CBACnetServer::ApplyDefaults() {
    CBACnetLocalDevice device(m_driver);
    device.FileObject();
    // A fresh view indexes the file object too, so that it follows the instance.
    m_driver.DeleteIndexTables();
    // The view made above predates the file object. It is replaced before ApplyDeviceDefaults
    // changes the instance, otherwise the file object would stay under the old one.
    device = CBACnetLocalDevice(m_driver);
    CBACnetObjectView fileObject = device.FileObject();

    WriteString(kObjectsFileName, m_objectsFilePath);
    ApplyDeviceDefaults(device);
    fileObject.ObjectName().Set(kInternalObjectsName);
    device.PortConnectStrings().Append(bip_port::Canonical("").c_str());
}

// Fills any Device view, whether it belongs to the driver (ApplyDefaults) or stands alone
// (EditWith). With no registry values the result is instance 0, timeouts of 2000 and 3 retries.
// Without a property block the timeouts and retries are skipped, while the instance and name are
// still set.
void CBACnetServer::ApplyDeviceDefaults(CBACnetLocalDevice& device) {
    device.SetDeviceInstance(static_cast<int32_t>(ReadDword(kDeviceId, 0)));
    if (StavikPropertyBlock* block = device.Properties()) {
        block->apdu_timeout = ReadDword(kApduTimeout, 2000);
        block->apdu_segment_timeout = ReadDword(kApduSegmentTimeout, 2000);
        block->apdu_retries = ReadDword(kApduRetries, 3);
    }
    device.ObjectName().Set(ReadString(kObjectName, kDefaultObjectName).c_str());
}

// Logging is handed to StartStack through the records: the log object's file path and the Device
// object's trace level. StartStack looks the log object up by device instance, so this has to run
// after the instance is settled.
void CBACnetServer::PrepareLogObject() {
    CBACnetLocalDevice device(m_driver);
    CBACnetObjectView logObject = device.LogObject();
    StavikObject* record = m_driver.objects.FindOrCreateDevice();
    logObject.FilePath().Set(m_logFilePath.c_str());
    if (record) {
        if (StavikPropertyBlock* block = stavik_object_property_block(record)) block->trace_level = kTraceAll;
    }
}

// Brings each BACnet/IP port into canonical form with 8 foreign devices: a stored
// BBMDMAXFOREIGNDEVICES=2 becomes 8. Other port types keep their text. A device left with no port
// at all gets the default one, so the stack is not started without a port.
void CBACnetServer::RewriteBacnetIpPorts() {
    CBACnetLocalDevice device(m_driver);
    CSequenceOfCharacterString ports = device.PortConnectStrings();
    const int count = ports.Count();
    // The record's status is tested again on each round, so the rewriting stops as soon as it is
    // no longer 0.
    for (int i = 0; i < count && device.Record() && device.Record()->status == 0; ++i) {
        CBACnetCharacterString port = ports.Element(i);
        const char* text = port.Text();
        if (!text || !bip_port::IsBacnetIp(text)) continue;
        const std::string canonical = bip_port::Canonical(text, kForeignDevicesAtStart);
        port.Set(canonical.c_str());
    }
    if (ports.Count() <= 0) ports.Append(bip_port::Canonical(bip_port::kDefaultPort).c_str());
}

// Turns the prepared records into StavikInitParams, starts the stack and hands it the objects. On
// failure it returns -1 with startupError holding a port's error text, if one gave any; the object
// table is then left filled.
int CBACnetServer::StartStack() {
    CBACnetLocalDevice device(m_driver);
    StavikInitParams& params = m_driver.startup;
    // The connect strings are released before memset wipes the pointers to them, which would
    // otherwise leak.
    stavik_destroy_connect_strings(params.ports);
    std::memset(&params, 0, sizeof params);

    StavikObject* deviceRecord = device.Record();
    StavikObject* logObject = m_driver.objects.Find(device.DeviceInstance(), bacnet::kFileType, bacnet::kLogObjectInstance);
    stavik_free(m_driver.startupError);
    m_driver.startupError = nullptr;

    const char* logPath = logObject ? CBACnetObjectView(logObject).FilePath().Text() : nullptr;
    if (logPath && *logPath) {
        deviceRecord = m_driver.objects.FindOrCreateDevice();
        // Borrowed from the log object's record, not copied; it is set back to null below, before
        // ClearObjects.
        params.log_path = logPath;
        const uint32_t level = deviceRecord && deviceRecord->properties ? deviceRecord->properties->trace_level : 0;
        // Levels add up: 1 sets trace[7], 2 adds trace[0] and trace[1], and 3 adds trace[2] to
        // trace[6]. The 3 set by PrepareLogObject thus turns on all eight.
        if (level > 2) std::memset(&params.trace[2], kTraceOn, 5);
        if (level > 1) params.trace[0] = params.trace[1] = kTraceOn;
        if (level > 0) params.trace[7] = kTraceOn;
    }

    params.device_instance = deviceRecord ? deviceRecord->device_instance : -1;
    params.zero_word = 0;
    if (deviceRecord && deviceRecord->properties) params.device_value = deviceRecord->properties->device_value;

    if (deviceRecord && deviceRecord->status == 0) {
        stavik_destroy_connect_strings(params.ports);
        CSequenceOfCharacterString ports = device.PortConnectStrings();
        const int count = ports.Count();
        for (int i = 0; i < count; ++i) {
            const char* text = ports.Element(i).Text();
            if (!text || !*text) continue;
            int slot = 0;
            // Finds the first free slot, so ports stay packed without gaps when an empty string in
            // the list is skipped. Ports beyond STAVIK_MAX_PORTS are dropped.
            while (slot < STAVIK_MAX_PORTS && params.ports[slot].connect_string && params.ports[slot].connect_string[0])
                ++slot;
            if (slot == STAVIK_MAX_PORTS) break;
            char* buffer = stavik_allocate_connect_string(params.ports, slot, STAVIK_CONNECT_STRING_SIZE);
            if (!buffer) continue;
            std::strncpy(buffer, text, STAVIK_CONNECT_STRING_SIZE - 1);
        }
    }
    // The options are copied as raw bytes, so a size mismatch has to stop the build.
    static_assert(sizeof params.options == sizeof m_options);
    std::memcpy(params.options, m_options, sizeof m_options);
    ApplyDevicePassword();

    if (stavik_init(&params) != 0) {
        for (const StavikPortEntry& entry : params.ports) {
            if (!entry.error) continue;
            // The error text is a fixed array that may be full without a terminator, hence the
            // bounded length.
            const size_t length = strnlen(entry.error_text, sizeof entry.error_text);
            char* text = static_cast<char*>(stavik_malloc(length + 1));
            if (!text) continue;
            std::memcpy(text, entry.error_text, length);
            // Each failing port replaces the text of the one before, so with several failures the
            // last is shown.
            stavik_free(m_driver.startupError);
            m_driver.startupError = text;
        }
        LogMessage(LogError, "The BACnet device did not start: %s",
                   m_driver.startupError ? m_driver.startupError : "no port error given");
        stavik_destroy_connect_strings(params.ports);
        return -1;
    }
    stavik_destroy_connect_strings(params.ports);
    params.log_path = nullptr;
    std::memset(&params.device_value, 0, sizeof params.device_value);

    // The stack gets the whole table at once. The instance is read before ClearObjects, because
    // deviceRecord points into that table.
    stavik_object_create_multi_ex(m_driver.objects.table);
    const int32_t instance = deviceRecord ? deviceRecord->device_instance : -1;
    m_driver.ClearObjects();
    SendEndOfRestore(instance);
    return 0;
}

// Runs before stavik_init on every start, so a changed registry value takes effect at the next
// start. When the stack rejects the password, null is set in its place and the log names the
// registry value but not its content.
void CBACnetServer::ApplyDevicePassword() {
    const std::string password = ReadString(kDevicePassword, "");
    if (stavik_set_password(password.c_str()) == 0) return;
    stavik_set_password(nullptr);
    LogMessage(LogError,
               "The registry value %s is longer than %zu characters and is not used: DeviceCommunicationControl "
               "and ReinitializeDevice from the network are refused",
               kDevicePassword, kMaxDevicePassword);
}

// Sends the device itself a ReinitializeDevice request with state 5, end of restore, after its
// objects have been handed over. The outcome is not reported; without memory for the request
// nothing is sent.
void CBACnetServer::SendEndOfRestore(int32_t deviceInstance) {
    auto* request = static_cast<StavikReinitializeRequest*>(stavik_malloc(sizeof(StavikReinitializeRequest)));
    if (!request) return;
    request->target_device = deviceInstance;
    request->reinitialized_state = kEndOfRestore;
    reinitialize_device(request);
    // A request still pending is cancelled before its memory is freed, so that the stack does not
    // complete it afterwards.
    if (request->pending) stavik_cancel_request(request->handle);
    stavik_ClearReinitializeDeviceRequest(request);
    stavik_ClearBACnetError(&request->error);
    stavik_free(request);
}
