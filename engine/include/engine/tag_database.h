// The tag database: one TagRecord per published OPC tag and the indexes that
// find it by name, by OPC handles, by BACnet property and by object instance.
//
// Concurrency: the database has no lock of its own for the records.  The
// indexes are guarded by IndexLock(): every operation that changes an index
// (AddTag, AddTagChecked, RemoveTag, BindTagHandles, BindAllTagHandles,
// ClearTags, ClearForStop) takes it for writing around the change, and
// never while calling out (logging, object creation, the hooks).  A thread
// that reads the indexes while another one may add records (the write-back
// pass during automatic creation) holds it for reading around its lookups
// and its use of the record found.  Lock order: GatewayMutex before
// IndexLock; never wait for the GatewayMutex while holding IndexLock.
//
// Records live in nodes that do not move: a TagRecord* stays valid until
// that record is removed or the database is cleared.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/binary_text_map.h"
#include "engine/object_create_batch.h"
#include "engine/tag_record.h"

// Calls into the other subsystems, wired by the gateway; tests record them.
struct TagDatabaseHooks {
    // Creates objects from creation records; default stavik_insert_object.
    ObjectInserter InsertObjects;
    // Deletes one object of the device (device instance, type, instance).
    std::function<void(int32_t device, int32_t type, int32_t instance)> DeleteObject;
    // Removes the OPC item of a tag; its result is not used.
    std::function<int(const std::string& tagName)> RemoveOpcTag;
};

// Result of a lookup by OPC handles.
enum class HandleLookup { Found, GroupMissing, ItemMissing };

class TagDatabase {
public:
    // Reads the binary text map from the program directory.
    TagDatabase();
    // Reads the binary text map from binaryTextPath.
    explicit TagDatabase(const std::string& binaryTextPath);
    // Uses textMap as it is (no file).
    explicit TagDatabase(BinaryTextMap textMap);
    ~TagDatabase();
    TagDatabase(const TagDatabase&) = delete;
    TagDatabase& operator=(const TagDatabase&) = delete;

    void SetHooks(TagDatabaseHooks hooks);

    // --- records -------------------------------------------------------
    // Queues the object and stores the record (an existing record of that
    // name is overwritten).  Refuses (logged, -1) an invalid type, a used
    // instance and an object name that does not fit a creation record.
    int AddTag(const TagRecord& record);
    // For automatic creation: 0 when stored (no object queued), otherwise
    // the answer to the question box: kAnswerYes (skip; also when the box
    // could not be shown) or kAnswerNo (stop).
    int AddTagChecked(const TagRecord& record);
    // Erases the record and its property and instance entries.
    int RemoveTag(const std::string& tagName);
    // Deletes the object, the OPC item and the record; sets Modified.
    void DeleteTag(const std::string& tagName);
    // Enters the stored record of record.TagName into the handle and
    // property indexes, with the handles and object of record.
    int BindTagHandles(const TagRecord& record);
    // The same for a record of this database (no lookup by name).
    int BindStoredHandles(TagRecord& stored);
    int BindAllTagHandles();
    int ClearTags();
    // ClearTags and an empty document path (gateway stop).
    void ClearForStop();

    // The stored record; every field but TagName (the key) may be changed
    // in place.  A rename is a DeleteTag and an AddTag.
    TagRecord* FindTag(std::string_view tagName);
    const TagRecord* FindTag(std::string_view tagName) const;
    size_t TagCount() const;
    // Every record in tag-name order (byte-wise ascending).
    void ForEachTag(const std::function<void(TagRecord&)>& fn);
    void ForEachTag(const std::function<void(const TagRecord&)>& fn) const;
    std::vector<TagRecord*> TagsInOrder();

    // --- lookups of the value paths -------------------------------------
    HandleLookup FindByHandles(int32_t groupHandle, int32_t itemHandle, TagRecord*& record);
    bool HasGroup(int32_t groupHandle) const;
    // The record of an item handle in any group, or null.
    TagRecord* FindByItemHandle(int32_t itemHandle);
    // Every record bound to the group's handles.
    void ForEachInGroup(int32_t groupHandle, const std::function<void(TagRecord&)>& fn);
    // Groups whose OPC server is known to be lost (set by the tick from the
    // connection states; read by the update pass).
    bool GroupLost(int32_t groupHandle) const
    {
        return !lostGroups_.empty() && IsLostGroup(groupHandle);
    }
    void SetGroupLost(int32_t groupHandle, bool lost);
    // Servers (\Server or \\Machine\Server, as tag names begin) known not
    // to be connected.
    bool ServerLost(const std::string& name) const;
    void SetServerLost(const std::string& name, bool lost);
    // The record bound to the key, or null.
    TagRecord* FindByProperty(const PropertyKey& key);

    // --- instances ------------------------------------------------------
    int32_t NextFreeInstance(int32_t type, int32_t start) const;
    bool InstanceInUse(int32_t type, int32_t instance) const;

    // --- creation batch -------------------------------------------------
    ObjectCreateBatch& CreateBatch() { return batch_; }
    // Hands the queued records to the stack, if any, and marks the tags
    // whose objects the stack refused (MarkRefusedObjects).
    void FlushCreateBatch();
    // Each tag of a refused object: an error naming tag, object and reason
    // (one line when the device did not run, unless the caller reports
    // them), the state kTagNoObject.  Returns the number refused because the
    // device did not run.
    size_t MarkRefusedObjects(const std::vector<CreationRefusal>& refusals, bool reportNotRunning = true);
    // The line for objects refused because the device did not run.
    static void ReportObjectsNotRunning(size_t tags);
    const ObjectInserter& Inserter() const { return hooks_.InsertObjects; }

    // --- state ----------------------------------------------------------
    const BinaryTextMap& TextMap() const { return textMap_; }
    // The text a state or number is written as to an item that gives texts;
    // null when the map has none for it.
    const std::string* TextOfNumber(int32_t number) const
    {
        auto it = textNames_.find(number);
        return it == textNames_.end() ? nullptr : &it->second;
    }
    const std::string& DocumentPath() const { return documentPath_; }
    void SetDocumentPath(std::string path) { documentPath_ = std::move(path); }
    int UpdatesEnabled() const { return updatesEnabled_.load(); }
    void SetUpdatesEnabled(int enabled) { updatesEnabled_.store(enabled); }
    int32_t DeviceInstance() const { return deviceInstance_; }
    void SetDeviceInstance(int32_t device) { deviceInstance_ = device; }
    int Modified() const { return modified_.load(); }
    void SetModified(int modified) { modified_.store(modified); }
    // Rows of the loaded document that were skipped; 0 after a clear or a
    // save that replaced the document.
    size_t SkippedRows() const { return skippedRows_; }
    void SetSkippedRows(size_t rows) { skippedRows_ = rows; }

    std::shared_mutex& IndexLock() const { return indexLock_; }

private:
    struct Indexes;
    void ClearIndexes();
    void StoreRecord(const TagRecord& record);
    // The handle and property entries of keys, leading to stored; the caller
    // holds IndexLock() for writing.  False when out of memory.
    bool EnterIndexes(TagRecord& stored, const TagRecord& keys);
    bool IsLostGroup(int32_t groupHandle) const;

    BinaryTextMap textMap_;
    BinaryTextNames textNames_;
    std::unique_ptr<Indexes> idx_;
    std::string documentPath_;
    std::atomic<int> updatesEnabled_{1};
    int32_t deviceInstance_ = 0;
    TagDatabaseHooks hooks_;
    ObjectCreateBatch batch_;
    std::atomic<int> modified_{0};
    size_t skippedRows_ = 0;
    std::vector<int32_t> lostGroups_;
    std::vector<std::string> lostServers_;
    mutable std::shared_mutex indexLock_;
};
