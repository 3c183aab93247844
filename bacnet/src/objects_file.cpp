// Objects of the running device and the objects file.
#include <functional>
#include <string>
#include <utility>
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

// Relaxed order is enough, as the flag only says that something changed and guards no other data.
bool CBACnetServer::DeviceChanged() { return DeviceChangedFlag().load(std::memory_order_relaxed) != 0; }

// The flag is cleared before the objects are read, so a change arriving during the save sets it
// again and is picked up by the next one. The table only serves as a work area here and is emptied
// afterwards.
int CBACnetServer::SaveObjectsFile() {
    DeviceChangedFlag().store(0, std::memory_order_relaxed);
    WriteObjectsFile(m_objectsFilePath, true);
    m_driver.ClearObjects();
    return 0;
}

namespace {

// Records filled and written at a time when the device is read afresh: a
// device of 100,000 objects then never holds all of their records at once.
constexpr size_t kSaveSliceRecords = 1024;

// Writes the table's usable records; false when the file took no more.
bool WriteRecords(AtomicFileWriter& writer, const BACnetObjectTable& objects) {
    const int count = objects.Size();
    for (int i = 0; i < count; ++i) {
        const StavikObject* record = objects.At(i);
        // Records with a nonzero status, such as objects the stack could not fill, are left out
        // without ending the save.
        if (!record || record->status != 0) continue;
        StavikBuffer bytes{};
        if (stavik_object_to_bytes(&bytes, record) != 0) {
            LogMessage(LogInfo, "Object %d:%d:%d left out of the objects file: it cannot be serialised",
                       record->device_instance, record->object_type, record->object_instance);
            continue;
        }
        const bool written = record_file::Write(writer, bytes.data, bytes.length);
        // Released before the result is tested, so that the early return does not leak the buffer.
        stavik_ClearBuffer(&bytes);
        if (!written) return false;
    }
    return true;
}

}  // namespace

// With refresh the objects are listed from the running device and its hosted devices, then fetched
// and written slice by slice. Without it the table is written as it stands, in a single pass. Each
// slice clears the table, so with refresh whatever the caller had in it is lost.
int CBACnetServer::WriteObjectsFile(const std::string& path, bool refresh) {
    BACnetObjectTable& objects = m_driver.objects;
    if (!objects.table) return -1;
    std::vector<StavikObjectKey> listed;
    if (refresh) {
        m_driver.ClearObjects();
        // Listing comes before the writer is opened, so a device that cannot be listed leaves the
        // existing file alone.
        if (!ListDeviceObjects(stavik_device_id(), listed) || !ListHostedDeviceObjects(listed)) return -1;
    }
    AtomicFileWriter writer(path);
    if (!writer.ok()) {
        LogMessage(LogInfo, "Objects file %s not saved: %s", path.c_str(), writer.error().c_str());
        return -1;
    }
    // The internal objects file object carries the path; it is written once,
    // filled from the device when the device lists it.
    const int32_t device = stavik_device_id();
    bool pathSet = false;
    // With create false it only finds an object already in the current slice; with create true it
    // adds one. The path is set after the fetch, so that the fetched record carries it.
    const auto setPath = [&](bool create) {
        using bacnet::kFileType, bacnet::kInternalObjectsInstance;
        StavikObject* file = create ? objects.FindOrCreate(device, kFileType, kInternalObjectsInstance, true)
                                    : objects.Find(device, kFileType, kInternalObjectsInstance);
        if (!file) return;
        CBACnetObjectView(file).FilePath().Set(path.c_str());
        pathSet = true;
    };
    bool written = true;
    size_t next = 0;
    do {
        // With 2500 keys the slices end at 1024, 2048 and 2500; the third is last because 452 keys
        // remain. With an empty list the first pass is already the last, which is how the case
        // without refresh ends.
        const bool last = listed.size() - next <= kSaveSliceRecords;
        if (refresh) {
            m_driver.ClearObjects();
            const size_t end = last ? listed.size() : next + kSaveSliceRecords;
            for (; next < end; ++next) {
                const StavikObjectKey& key = listed[next];
                objects.FindOrCreate(key.device_instance, key.object_type, key.object_instance, false);
            }
            if (stavik_object_get_multi_ex(objects.table) != 0) {
                LogMessage(LogInfo, "Objects file not saved: the stack could not give the objects");
                // Returns without commit, so the slices written so far do not become the objects
                // file.
                return -1;
            }
            if (!pathSet) setPath(false);
        }
        // No slice held the file object, so it is created in the last one, just before that slice
        // is written.
        if (last && !pathSet) setPath(true);
        written = WriteRecords(writer, objects);
    } while (written && next < listed.size());
    if (!writer.commit()) {
        LogMessage(LogInfo, "Objects file %s not saved: %s", path.c_str(), writer.error().c_str());
        return -1;
    }
    return 0;
}

// Fills the driver's table from the file. Gives 0 when the records can be used as a whole, and -1
// when the file is unreadable, empty or damaged before its end; PrepareDevice then applies the
// defaults. Records loaded before a -1 stay in the table.
int CBACnetServer::LoadObjectsFile(const std::string& path) {
    // Only this process writes the objects file: what a killed save left is stale.
    if (const int removed = RemoveLeftoverTemporaries(path))
        LogMessage(LogInfo, "Removed %d temporary file(s) of an interrupted save of %s", removed, path.c_str());
    std::vector<uint8_t> bytes;
    std::string error;
    bool missing = false;
    if (!record_file::ReadWholeFile(path, bytes, error, &missing)) {
        LogMessage(LogError, "The objects file %s cannot be read: %s; it is kept as it is", path.c_str(),
                   error.c_str());
        return -1;
    }
    if (bytes.empty()) return -1;

    // Every record that decodes is loaded; damaged stretches are skipped.
    StavikObject* decoded = nullptr;
    // The scanner calls this to test whether bytes form a record. The object is allocated on
    // demand and used again after a failed decode, so a long damaged stretch does not allocate one
    // for each try.
    const record_file::Scanner::Accept accept = [&decoded](const uint8_t* payload, uint32_t length) {
        if (!decoded) decoded = static_cast<StavikObject*>(stavik_malloc(sizeof(StavikObject)));
        return decoded && stavik_bytes_to_object_ex(decoded, payload, length) == 0;
    };
    record_file::Scanner scanner(bytes);
    size_t loaded = 0, damaged = 0, skippedBytes = 0;
    bool complete = false, middle = false;
    // complete is tested before the scanner is called, so nothing is read past the record that
    // ends the file.
    for (record_file::Scanner::Step step; !complete && (step = scanner.Next(accept)) != record_file::Scanner::Step::End;) {
        if (step == record_file::Scanner::Step::Damaged) {
            ++damaged;
            skippedBytes += scanner.DamageEnd() - scanner.DamageStart();
            // DamageEnd is one past the last bad byte. In a 2000-byte file, damage from 500 to 800
            // counts as in the middle, while damage from 1700 to 2000 is a cut-off end.
            middle = middle || scanner.DamageEnd() < bytes.size();
            LogMessage(LogError, "Objects file %s: bytes %zu to %zu skipped (%s)", path.c_str(), scanner.DamageStart(),
                       scanner.DamageEnd() - 1, scanner.DamageReason());
            continue;
        }
        // An unusable record ends the file; it is inserted all the same
        // (an equal key keeps the record already loaded).
        StavikObject* record = std::exchange(decoded, nullptr);
        complete = record->status != 0;
        if (!stavik_st_insert(m_driver.objects.table, record, 0, 0)) break;
        ++loaded;
    }
    // Left over when the last decode tried by the scanner failed.
    stavik_free(decoded);
    if (damaged == 0) return 0;
    // Copied now because the next save writes a new file at this path.
    const std::string copy = record_file::KeepDamagedCopy(path);
    LogMessage(LogError, "The objects file %s is damaged: %zu records loaded, %zu bytes in %zu places skipped; %s",
               path.c_str(), loaded, skippedBytes, damaged,
               copy.empty() ? "no copy of it could be kept" : ("the file as it was is kept as " + copy).c_str());
    // A file cut short at its end counts as ended there.
    return middle ? -1 : 0;
}

// Reads a whole list property (array index -1) and calls visit for each element in order. Returns
// false, before any visit, when the read fails, the element has an error or the value is not a
// list of object identifiers. An element may be null, and it points into the request, so visitors
// copy what they need.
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

// Appends to keys without clearing them, so the lists of several devices can be gathered in one
// vector. A null element is kept as type 0, instance -1.
bool CBACnetServer::ListDeviceObjects(int32_t device, std::vector<StavikObjectKey>& keys) {
    return ForEachListedObject(device, kObjectListProperty, [&](const BACnetData* element) {
        const int32_t type = element ? static_cast<int32_t>(element->u.object_id.type) : 0;
        const int32_t instance = element ? static_cast<int32_t>(element->u.object_id.instance) : -1;
        keys.push_back(StavikObjectKey{device, type, instance});
    });
}

// Gathers the hosted device instances first, then lists each one. A hosted device whose list
// cannot be read is logged and adds no keys, and the result stays true; false means the list of
// hosted devices itself could not be read.
bool CBACnetServer::ListHostedDeviceObjects(std::vector<StavikObjectKey>& keys) {
    std::vector<int32_t> devices;
    const bool read = ForEachListedObject(stavik_device_id(), kHostedDevicesProperty, [&](const BACnetData* element) {
        devices.push_back(element ? static_cast<int32_t>(element->u.object_id.instance) : -1);
    });
    if (!read) return false;
    for (int32_t device : devices) ListDeviceObjects(device, keys);
    return true;
}

// Adds a record for each listed object by key alone; the property values are not fetched here. On
// -1 no record was added.
int CBACnetServer::ReadDeviceObjects(int32_t device) {
    std::vector<StavikObjectKey> keys;
    const bool read = ListDeviceObjects(device, keys);
    for (const StavikObjectKey& key : keys)
        m_driver.objects.FindOrCreate(key.device_instance, key.object_type, key.object_instance, false);
    return read ? 0 : -1;
}

// As ReadDeviceObjects, for the objects of all hosted devices that could be listed.
int CBACnetServer::ReadHostedDevices() {
    std::vector<StavikObjectKey> keys;
    const bool read = ListHostedDeviceObjects(keys);
    for (const StavikObjectKey& key : keys)
        m_driver.objects.FindOrCreate(key.device_instance, key.object_type, key.object_instance, false);
    return read ? 0 : -1;
}

// The stack deletes whole tables of objects, so the single key is wrapped in a temporary one. The
// driver's own table is not touched: a record of the object held there stays.
void CBACnetServer::DeleteDeviceObject(int32_t device, int32_t type, int32_t instance) {
    CBACnetTable table(bacnet::kObjectRecordSize, stavik_object_free_ex, bacnet::ObjectOrder, false);
    const StavikObjectKey key{device, type, instance};
    if (StavikObject* record = stavik_object_alloc_ex(&key)) table.Insert(record);
    stavik_object_delete_multi_ex(table.Handle());
    table.RemoveAll();
}
