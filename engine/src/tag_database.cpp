/*
 * Keeps the tag records of one BACnet device and finds them by name, by OPC group and item handle,
 * or by BACnet object. A name-ordered set owns the records; the other indexes hold plain pointers
 * into it. A tag is first stored, by AddTag or AddTagChecked, and can be found by handle or object
 * only after one of the bind functions has entered it. AddTag also queues the BACnet object for
 * creation, whose refusals FlushCreateBatch marks on the records. Functions that add or remove
 * index entries hold indexLock_ exclusively; the lookups take no lock themselves.
 */
#include "engine/tag_database.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>

#include "engine/flat_hash_map.h"
#include "engine/message_box.h"
#include "platform/log.h"
#include "platform/program_dir.h"

namespace {

constexpr const char* kQuestionCaption = "Halvorn OPC Client";

// Set element owning one record; the name is the key and never changes.
struct TagNode {
    // Mutable because set elements are const. TagName is the sort key: changing it in place would
    // break the order of the set and make records impossible to find.
    mutable TagRecord record;
};

// The transparent overloads let a lookup by string_view run without building a TagNode.
struct TagNameLess {
    using is_transparent = void;
    bool operator()(const TagNode& a, const TagNode& b) const { return a.record.TagName < b.record.TagName; }
    bool operator()(const TagNode& a, std::string_view b) const { return std::string_view(a.record.TagName) < b; }
    bool operator()(std::string_view a, const TagNode& b) const { return a < std::string_view(b.record.TagName); }
};

// The property index only ever holds present-value keys, so it keys by
// the object alone.
struct ObjectKey {
    int32_t device, type, instance;
    bool operator==(const ObjectKey&) const = default;
};

struct ObjectKeyHash {
    size_t operator()(const ObjectKey& k) const noexcept
    {
        // Type fills the upper 32 bits and instance the lower: type 2, instance 5 gives
        // 0x0000000200000005 before the device is mixed in. The casts to uint32_t keep a negative
        // number from spreading its sign over the other half.
        uint64_t packed = (uint64_t(uint32_t(k.type)) << 32 | uint32_t(k.instance)) ^
                          (uint64_t(uint32_t(k.device)) * 0x9E3779B97F4A7C15ull);
        return static_cast<size_t>(MixBits(packed));
    }
};

struct IntHash {
    size_t operator()(int32_t v) const noexcept { return static_cast<size_t>(MixBits(uint32_t(v))); }
};

struct Int64Hash {
    size_t operator()(int64_t v) const noexcept { return static_cast<size_t>(MixBits(uint64_t(v))); }
};

struct Present {};

using ItemMap = FlatHashMap<int32_t, TagRecord*, IntHash>;
using PropertyMap = FlatHashMap<ObjectKey, TagRecord*, ObjectKeyHash>;

// The six instance sets (one per object type) in one table keyed by both.
class InstanceSets {
public:
    // The subscript alone creates the entry; inserting a pair twice changes nothing.
    void Insert(int32_t type, int32_t instance) { set_[Key(type, instance)]; }
    bool Erase(int32_t type, int32_t instance) { return set_.erase(Key(type, instance)); }
    bool Contains(int32_t type, int32_t instance) const { return set_.contains(Key(type, instance)); }
    void Clear() { set_.clear(); }

private:
    // Type 1, instance 7 gives 4294967303 (2^32 + 7). The device is left out, as the sets serve a
    // single device.
    static int64_t Key(int32_t type, int32_t instance) { return int64_t(type) << 32 | uint32_t(instance); }
    FlatHashMap<int64_t, Present, Int64Hash> set_;
};

bool IsPresentValueKey(const PropertyKey& key)
{
    return key.PropertyId == kPropPresentValue && key.ArrayIndex == kArrayIndexAll;
}

ObjectKey ObjectOf(int32_t device, int32_t type, int32_t instance)
{
    return ObjectKey{device, type, instance};
}

} // namespace

// The set owns the records and the maps only point at them. Nodes of a std::set do not move when
// others come or go, so a pointer holds until its own record is erased.
struct TagDatabase::Indexes {
    std::set<TagNode, TagNameLess> tags;
    std::unordered_map<int32_t, ItemMap> handles; // by group, then item
    PropertyMap properties;
    InstanceSets instances;

    TagRecord* Find(std::string_view name)
    {
        auto it = tags.find(name);
        return it == tags.end() ? nullptr : &it->record;
    }

    // Drops every index entry that leads to record (before it is erased).
    void Forget(const TagRecord* record)
    {
        // Searches by pointer instead of by key, because a record can be entered under handles
        // other than those it holds now: binding again adds an entry and leaves the old one. The
        // cost is a walk over all entries.
        auto leadsThere = [record](const auto&, TagRecord* value) { return value == record; };
        for (auto& [group, items] : handles)
            items.erase_if(leadsThere);
        properties.erase_if(leadsThere);
    }
};

TagDatabase::TagDatabase() : TagDatabase(ProgramFile(kBinaryTextFileName)) {}

// The delegated constructor sets up everything with an empty map first; the map and its names are
// then read from the path.
TagDatabase::TagDatabase(const std::string& binaryTextPath) : TagDatabase(BinaryTextMap{})
{
    textMap_ = LoadBinaryTextMap(binaryTextPath, &textNames_);
}

TagDatabase::TagDatabase(BinaryTextMap textMap)
    : textMap_(std::move(textMap)),
      textNames_(NamesOfBinaryTextMap(textMap_)),
      idx_(std::make_unique<Indexes>()),
      hooks_{StackObjectInserter(), {}, {}},
      batch_(hooks_.InsertObjects)
{
}

TagDatabase::~TagDatabase() = default;

void TagDatabase::SetHooks(TagDatabaseHooks hooks)
{
    hooks_ = std::move(hooks);
    // The batch works with an inserter of its own, so it has to be given the new one as well.
    batch_.SetInserter(hooks_.InsertObjects);
}

void TagDatabase::StoreRecord(const TagRecord& record)
{
    std::unique_lock lock(indexLock_);
    // One search serves both cases: it finds the record of that name, or the place where a new one
    // belongs.
    auto it = idx_->tags.lower_bound(std::string_view(record.TagName));
    // Overwritten in place, so that index pointers to the record stay valid.
    if (it != idx_->tags.end() && it->record.TagName == record.TagName)
        it->record = record;
    else
        it = idx_->tags.emplace_hint(it, TagNode{record});
    // One text for both names when they are equal.
    TagRecord& stored = it->record;
    if (!stored.ObjectName.SharesWith(stored.TagName) && stored.ObjectName == stored.TagName.view())
        stored.ObjectName = stored.TagName;
    idx_->instances.Insert(record.ObjectType, record.Instance);
}

// Adds a record and queues its BACnet object; 0 when stored, -1 when refused. The checks run
// first, so a refused tag leaves neither a record nor a queued object behind. Success does not yet
// mean that the device accepted the object: that shows after FlushCreateBatch. The handles still
// have to be bound.
int TagDatabase::AddTag(const TagRecord& record)
{
    const char* name = record.TagName.c_str();
    LogMessage(LogInfo, "Adding BACnet Object for OPC Tag : %s (BACnet Object (%d, %d))", name, record.ObjectType,
               record.Instance);
    if (!IsTagObjectType(record.ObjectType)) {
        LogMessage(LogError, "Unable to add OPC Tag : %s (Invalid object type (%d) Must be between 0 and 5)", name,
                   record.ObjectType);
        return -1;
    }
    if (InstanceInUse(record.ObjectType, record.Instance)) {
        LogMessage(LogError, "Unable to add OPC Tag : %s (BACnet Object (%d, %d) already exists)", name,
                   record.ObjectType, record.Instance);
        return -1;
    }
    if (!batch_.Queue(deviceInstance_, record.ObjectType, record.Instance, record.ObjectName)) {
        LogMessage(LogError, "Unable to add OPC Tag : %s (Object name of %zu characters does not fit the BACnet "
                             "object record, at most %zu without NUL characters)",
                   name, record.ObjectName.size(),
                   ObjectCreateBatch::MaxObjectName(deviceInstance_, record.ObjectType, record.Instance));
        return -1;
    }
    StoreRecord(record);
    return 0;
}

// Stores a record without queuing its object. The result tells a loading loop how to go on: 0
// means stored, kAnswerYes means this tag was skipped, kAnswerNo means the user wants to stop.
int TagDatabase::AddTagChecked(const TagRecord& record)
{
    const char* refusal = nullptr;
    if (!IsTagObjectType(record.ObjectType))
        refusal = "Unable to create BACnet Object, invalid object type";
    else if (InstanceInUse(record.ObjectType, record.Instance))
        refusal = "Unable to create BACnet Object, instance already exists";
    if (refusal) {
        int answer = AskYesNo(refusal, kQuestionCaption);
        if (answer == kAnswerNo)
            return kAnswerNo;
        // Nobody could be asked: the tag is skipped as if the answer were yes, and the log takes
        // the place of the question.
        if (answer == kAnswerNone)
            LogMessage(LogError, "%s : %s (skipped)", refusal, record.TagName.c_str());
        return kAnswerYes;
    }
    if (!ObjectCreateBatch::Fits(deviceInstance_, record.ObjectType, record.Instance, record.ObjectName)) {
        LogMessage(LogError, "Unable to create BACnet Object : %s (Object name does not fit the BACnet object "
                             "record) (skipped)",
                   record.TagName.c_str());
        return kAnswerYes;
    }
    StoreRecord(record);
    return 0;
}

// Removes a tag from the database alone; DeleteTag also runs the hooks for the BACnet object and
// the OPC tag. A tag has to be bound first, as one whose group or object is not in the indexes is
// refused. All checks come before the first change, so a refusal leaves the indexes as they were.
int TagDatabase::RemoveTag(const std::string& tagName)
{
    const char* name = tagName.c_str();
    TagRecord* record = idx_->Find(tagName);
    if (!record) {
        LogMessage(LogError, "Unable to remove OPC Tag : %s (Unable to find BACnet Object)", name);
        return -1;
    }
    int32_t type = record->ObjectType;
    if (!IsTagObjectType(type)) {
        LogMessage(LogError, "Unable to remove OPC Tag : %s (Invalid BACnet Object Type (%d))", name, type);
        return -1;
    }
    if (!HasGroup(record->GroupHandle)) {
        LogMessage(LogError, "Unable to remove OPC Tag : %s (Unable to find OPC Group Handle)", name);
        return -1;
    }
    const ObjectKey object = ObjectOf(deviceInstance_, type, record->Instance);
    if (!idx_->properties.contains(object)) {
        LogMessage(LogError, "Unable to remove OPC Tag : %s (Unable to find Datapoint Handle)", name);
        return -1;
    }
    const int32_t instance = record->Instance;
    if (!idx_->instances.Contains(type, instance)) {
        LogMessage(LogError, "Unable to remove OPC Tag : %s (Unable to find BACnet Object)", name);
        return -1;
    }
    std::unique_lock lock(indexLock_);
    idx_->properties.erase(object);
    idx_->instances.Erase(type, instance);
    // The handle index would otherwise keep a pointer to the erased record.
    idx_->Forget(record);
    // Last, because this destroys the record that the other indexes pointed to.
    idx_->tags.erase(idx_->tags.find(tagName));
    return 0;
}

void TagDatabase::DeleteTag(const std::string& tagName)
{
    const TagRecord* record = FindTag(tagName);
    if (!record)
        return;
    // Copied before the hooks run, so that nothing after them needs the record pointer.
    const std::string name = record->TagName;
    // The hooks run while the record is still in the database, so they can look it up.
    if (hooks_.DeleteObject)
        hooks_.DeleteObject(deviceInstance_, record->ObjectType, record->Instance);
    if (hooks_.RemoveOpcTag)
        hooks_.RemoveOpcTag(name);
    RemoveTag(name);
    SetModified(1);
}

// Enters stored under the handles and object number of keys, which may be a different record. An
// entry already there is redirected to stored. The caller must hold indexLock_.
bool TagDatabase::EnterIndexes(TagRecord& stored, const TagRecord& keys)
{
    try {
        idx_->handles[keys.GroupHandle][keys.ItemHandle] = &stored;
        idx_->properties[ObjectOf(deviceInstance_, keys.ObjectType, keys.Instance)] = &stored;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int TagDatabase::BindTagHandles(const TagRecord& record)
{
    // The outcome is noted under the lock and logged after its release, so that logging does not
    // hold up other users of the indexes.
    enum { Bound, NoRecord, NoMemory } result = Bound;
    {
        std::unique_lock lock(indexLock_);
        TagRecord* stored = idx_->Find(record.TagName);
        if (!stored)
            result = NoRecord;
        else if (!EnterIndexes(*stored, record))
            result = NoMemory;
    }
    if (result == NoRecord)
        LogMessage(LogError, "Unable to Bind OPC Tag Handles : %s (Unable to find OPC Tag)", record.TagName.c_str());
    if (result == NoMemory)
        LogMessage(LogError, "Unable to Bind OPC Tag Handles : %s (Out Of Memory", record.TagName.c_str());
    return result == Bound ? 0 : -1;
}

// Spares the search by name; stored must be a record of this database, since the indexes keep its
// address.
int TagDatabase::BindStoredHandles(TagRecord& stored)
{
    bool bound = false;
    {
        std::unique_lock lock(indexLock_);
        bound = EnterIndexes(stored, stored);
    }
    if (!bound)
        LogMessage(LogError, "Unable to Bind OPC Tag Handles : %s (Out Of Memory", stored.TagName.c_str());
    return bound ? 0 : -1;
}

int TagDatabase::BindAllTagHandles()
{
    bool outOfMemory = false;
    {
        std::unique_lock lock(indexLock_);
        try {
            // Room for one object per tag, so that the table need not grow step by step during the
            // loop.
            idx_->properties.reserve(idx_->tags.size());
            for (const TagNode& node : idx_->tags) {
                TagRecord* r = &node.record;
                idx_->handles[r->GroupHandle][r->ItemHandle] = r;
                idx_->properties[ObjectOf(deviceInstance_, r->ObjectType, r->Instance)] = r;
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    }
    if (outOfMemory)
        LogMessage(LogError, "Unable to Bind OPC Tag Handles : %s (Out Of Memory", "(all tags)");
    return 0;
}

void TagDatabase::ClearIndexes()
{
    std::unique_lock lock(indexLock_);
    lostGroups_.clear();
    lostServers_.clear();
    // The maps of pointers are emptied before the set that owns the records.
    idx_->handles.clear();
    idx_->properties.clear();
    idx_->instances.Clear();
    idx_->tags.clear();
}

int TagDatabase::ClearTags()
{
    skippedRows_ = 0;
    ClearIndexes();
    return 0;
}

void TagDatabase::ClearForStop()
{
    documentPath_.clear();
    skippedRows_ = 0;
    ClearIndexes();
}

// The pointer is null for an unknown name, and otherwise valid until the tag is removed or the
// database cleared.
TagRecord* TagDatabase::FindTag(std::string_view tagName)
{
    return idx_->Find(tagName);
}

const TagRecord* TagDatabase::FindTag(std::string_view tagName) const
{
    return idx_->Find(tagName);
}

size_t TagDatabase::TagCount() const
{
    return idx_->tags.size();
}

// Visits the tags in name order. The callback must not remove the tag it is given, as the loop
// still stands on that node.
void TagDatabase::ForEachTag(const std::function<void(TagRecord&)>& fn)
{
    for (const TagNode& node : idx_->tags)
        fn(node.record);
}

void TagDatabase::ForEachTag(const std::function<void(const TagRecord&)>& fn) const
{
    for (const TagNode& node : idx_->tags)
        fn(node.record);
}

// The list is separate from the set, so a caller can add or remove tags while walking it; pointers
// to removed tags must not be used.
std::vector<TagRecord*> TagDatabase::TagsInOrder()
{
    std::vector<TagRecord*> out;
    out.reserve(idx_->tags.size());
    for (const TagNode& node : idx_->tags)
        out.push_back(&node.record);
    return out;
}

HandleLookup TagDatabase::FindByHandles(int32_t groupHandle, int32_t itemHandle, TagRecord*& record)
{
    // Null on both kinds of miss, so a pointer from an earlier lookup cannot linger.
    record = nullptr;
    auto group = idx_->handles.find(groupHandle);
    if (group == idx_->handles.end())
        return HandleLookup::GroupMissing;
    TagRecord* const* item = group->second.find(itemHandle);
    if (!item)
        return HandleLookup::ItemMissing;
    record = *item;
    return HandleLookup::Found;
}

// Asks one group after another. Should two groups hold the same item handle, the order of the
// unordered map decides which record is found; FindByHandles is exact.
TagRecord* TagDatabase::FindByItemHandle(int32_t itemHandle)
{
    for (auto& [group, items] : idx_->handles)
        if (TagRecord* const* found = items.find(itemHandle))
            return *found;
    return nullptr;
}

void TagDatabase::ForEachInGroup(int32_t groupHandle, const std::function<void(TagRecord&)>& fn)
{
    auto group = idx_->handles.find(groupHandle);
    if (group == idx_->handles.end())
        return;
    group->second.ForEach([&](int32_t, TagRecord* record) { fn(*record); });
}

bool TagDatabase::IsLostGroup(int32_t groupHandle) const
{
    return std::find(lostGroups_.begin(), lostGroups_.end(), groupHandle) != lostGroups_.end();
}

void TagDatabase::SetGroupLost(int32_t groupHandle, bool lost)
{
    // Returning when nothing changes keeps each group in the list at most once, and guarantees
    // that the erase below finds its entry.
    if (lost == IsLostGroup(groupHandle))
        return;
    if (lost)
        lostGroups_.push_back(groupHandle);
    else
        lostGroups_.erase(std::find(lostGroups_.begin(), lostGroups_.end(), groupHandle));
}

void TagDatabase::FlushCreateBatch()
{
    batch_.Flush();
    // Also covers batches that went out earlier because they were full: their refusals wait in the
    // batch until taken here.
    MarkRefusedObjects(batch_.TakeRefusals());
}

// Marks the tags whose objects were refused and returns how many failed because the device is not
// running. With reportNotRunning false, the caller can add up the counts and report them once.
size_t TagDatabase::MarkRefusedObjects(const std::vector<CreationRefusal>& refusals, bool reportNotRunning)
{
    if (refusals.empty())
        return 0;
    // Codes by object, so that a single walk over the tags finds them all. If an object was
    // refused twice, the later code counts.
    FlatHashMap<int64_t, int32_t, Int64Hash> codes;
    size_t notRunning = 0;
    for (const CreationRefusal& r : refusals)
        codes[int64_t(r.Type) << 32 | uint32_t(r.Instance)] = r.Code;
    for (const TagNode& node : idx_->tags) {
        TagRecord& record = node.record;
        const int32_t* code = codes.find(int64_t(record.ObjectType) << 32 | uint32_t(record.Instance));
        if (!code)
            continue;
        record.Flags |= kTagNoObject;
        record.State = kTagStateError;
        record.Reliability = kReliabilityConfigurationError;
        // Counted instead of logged one by one: 500 tags on a stopped device give one line, not
        // 500.
        if (*code == -1) {
            ++notRunning;
            continue;
        }
        LogMessage(LogError, "Unable to create BACnet Object (%s %d, named %s) for OPC Tag : %s (%s)",
                   ObjectTypeName(record.ObjectType), record.Instance, record.ObjectName.c_str(),
                   record.TagName.c_str(), CreationRefusalReason(*code));
    }
    if (reportNotRunning)
        ReportObjectsNotRunning(notRunning);
    return notRunning;
}

void TagDatabase::ReportObjectsNotRunning(size_t tags)
{
    if (tags > 0)
        LogMessage(LogError, "Unable to create the BACnet Objects of %zu OPC Tags (%s)", tags,
                   CreationRefusalReason(-1));
}

bool TagDatabase::ServerLost(const std::string& name) const
{
    return std::find(lostServers_.begin(), lostServers_.end(), name) != lostServers_.end();
}

void TagDatabase::SetServerLost(const std::string& name, bool lost)
{
    // One search decides both cases: a name is added only when absent and erased only when
    // present, so it is listed at most once.
    auto it = std::find(lostServers_.begin(), lostServers_.end(), name);
    if (lost && it == lostServers_.end())
        lostServers_.push_back(name);
    else if (!lost && it != lostServers_.end())
        lostServers_.erase(it);
}

// A group is known from the first tag bound to it and remains so after its last tag is removed,
// because Forget empties the item maps but keeps the groups.
bool TagDatabase::HasGroup(int32_t groupHandle) const
{
    return idx_->handles.count(groupHandle) != 0;
}

TagRecord* TagDatabase::FindByProperty(const PropertyKey& key)
{
    // Only present values are indexed; a key for another property or a single array element finds
    // nothing.
    if (!IsPresentValueKey(key))
        return nullptr;
    TagRecord* const* found = idx_->properties.find(ObjectOf(key.DeviceInstance, key.ObjectType, key.Instance));
    return found ? *found : nullptr;
}

// The first unused instance from start upwards: with 5 and 6 taken, start 5 gives 7. For an
// invalid type start comes back unchanged.
int32_t TagDatabase::NextFreeInstance(int32_t type, int32_t start) const
{
    if (!IsTagObjectType(type))
        return start;
    int32_t instance = start;
    // The bound keeps the increment from overflowing.
    while (idx_->instances.Contains(type, instance) && instance < INT32_MAX)
        ++instance;
    return instance;
}

// False for an invalid type too, so callers that must refuse such types check them separately, as
// AddTag does.
bool TagDatabase::InstanceInUse(int32_t type, int32_t instance) const
{
    return IsTagObjectType(type) && idx_->instances.Contains(type, instance);
}
