// Objects of the running device and the objects file.
#include <functional>
#include <vector>

#include "bacnet/bacnet_server.h"
#include "bacnet/device_callbacks.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "record_file.h"

namespace {
constexpr int32_t kObjectListProperty = 76;
constexpr int32_t kHostedDevicesProperty = 1004;
}  // namespace

bool CBACnetServer::DeviceChanged() { return DeviceChangedFlag().load(std::memory_order_relaxed) != 0; }

int CBACnetServer::SaveObjectsFile() {
    DeviceChangedFlag().store(0, std::memory_order_relaxed);
    WriteObjectsFile(m_objectsFilePath, true);
    m_driver.ClearObjects();
    return 0;
}

int CBACnetServer::WriteObjectsFile(const std::string& path, bool refresh) {
    if (!m_driver.objects.table) return -1;
    if (refresh) {
        m_driver.ClearObjects();
        if (ReadDeviceObjects(stavik_device_id()) != 0 || ReadHostedDevices() != 0) return -1;
        if (stavik_object_get_multi_ex(m_driver.objects.table) != 0) {
            LogMessage(LogInfo, "Objects file not saved: the stack could not give the objects");
            return -1;
        }
    }
    // Straight to the file object: a device view would add a Device record
    // (the stack's own one no longer sorts as unassigned once filled).
    const int32_t device = stavik_device_id();
    StavikObject* fileObject =
        m_driver.objects.FindOrCreate(device, bacnet::kFileType, bacnet::kInternalObjectsInstance, true);
    CBACnetObjectView(fileObject).FilePath().Set(path.c_str());

    AtomicFileWriter writer(path);
    if (!writer.ok()) {
        LogMessage(LogInfo, "Objects file %s not saved: %s", path.c_str(), writer.error().c_str());
        return -1;
    }
    const int count = m_driver.objects.Size();
    for (int i = 0; i < count; ++i) {
        const StavikObject* record = m_driver.objects.At(i);
        if (!record || record->status != 0) continue;
        StavikBuffer bytes{};
        if (stavik_object_to_bytes(&bytes, record) != 0) {
            LogMessage(LogInfo, "Object %d:%d:%d left out of the objects file: it cannot be serialised",
                       record->device_instance, record->object_type, record->object_instance);
            continue;
        }
        const bool written = record_file::Write(writer, bytes.data, bytes.length);
        stavik_ClearBuffer(&bytes);
        if (!written) break;
    }
    if (!writer.commit()) {
        LogMessage(LogInfo, "Objects file %s not saved: %s", path.c_str(), writer.error().c_str());
        return -1;
    }
    return 0;
}

int CBACnetServer::LoadObjectsFile(const std::string& path) {
    record_file::Reader reader(path);
    if (!reader.IsOpen() || reader.Size() <= 0) return -1;
    std::vector<uint8_t> payload;
    for (;;) {
        const record_file::ReadResult read = reader.Next(payload);
        if (read == record_file::ReadResult::End) return 0;
        if (read == record_file::ReadResult::BadLength) {
            LogMessage(LogInfo, "Objects file %s: bad record length, load ended", path.c_str());
            return -1;
        }
        if (read == record_file::ReadResult::Failed) {
            LogMessage(LogInfo, "Objects file %s could not be read, load ended", path.c_str());
            return -1;
        }
        auto* record = static_cast<StavikObject*>(stavik_malloc(sizeof(StavikObject)));
        if (!record) return -1;
        if (stavik_bytes_to_object_ex(record, payload.data(), static_cast<uint32_t>(payload.size())) != 0) {
            stavik_free(record);
            LogMessage(LogInfo, "Objects file %s: a record cannot be decoded, load ended", path.c_str());
            return -1;
        }
        // An unusable record ends the file; it is inserted all the same
        // (an equal key keeps the record already loaded).
        const uint32_t status = record->status;
        if (!stavik_st_insert(m_driver.objects.table, record, 0, 0)) return -1;
        if (status != 0) return 0;
    }
}

bool CBACnetServer::ForEachListedObject(int32_t device, int32_t property,
                                        const std::function<void(const BACnetData* element)>& visit) {
    CPropertyValueList request;
    if (!request.Add(device, bacnet::kDeviceType, device, property, -1)) return false;
    const int result = stavik_object_read_properties_ex(request.Handle(), 0);
    StavikPropertyValue* element = request.At(0);
    if (result != 0 || !element || element->error != 0 || element->value.tag != STAVIK_TYPE_LIST_OBJECT_ID) {
        LogMessage(LogInfo, "Property %d of device %d could not be read", property, device);
        return false;
    }
    const int count = static_cast<int>(element->value.u.list.count);
    for (int i = 0; i < count; ++i) visit(stavik_get_element_from_bacnet_array(&element->value, i));
    return true;
}

int CBACnetServer::ReadDeviceObjects(int32_t device) {
    const bool read = ForEachListedObject(device, kObjectListProperty, [&](const BACnetData* element) {
        const int32_t type = element ? static_cast<int32_t>(element->u.object_id.type) : 0;
        const int32_t instance = element ? static_cast<int32_t>(element->u.object_id.instance) : -1;
        m_driver.objects.FindOrCreate(device, type, instance, false);
    });
    return read ? 0 : -1;
}

int CBACnetServer::ReadHostedDevices() {
    std::vector<int32_t> devices;
    const bool read = ForEachListedObject(stavik_device_id(), kHostedDevicesProperty, [&](const BACnetData* element) {
        devices.push_back(element ? static_cast<int32_t>(element->u.object_id.instance) : -1);
    });
    if (!read) return -1;
    for (int32_t device : devices) ReadDeviceObjects(device);
    return 0;
}

void CBACnetServer::DeleteDeviceObject(int32_t device, int32_t type, int32_t instance) {
    CBACnetTable table(bacnet::kObjectRecordSize, stavik_object_free_ex, bacnet::ObjectOrder, false);
    const StavikObjectKey key{device, type, instance};
    if (StavikObject* record = stavik_object_alloc_ex(&key)) table.Insert(record);
    stavik_object_delete_multi_ex(table.Handle());
    table.RemoveAll();
}
