/*
 * Owns the device's objects in a map ordered by packed identifier and keeps a name index, write
 * refusals and two cached lists in step with it. create and remove change the name index and the
 * map together, then mark both caches stale; objectList and flatIndex rebuild them when next
 * called. Const lookups may therefore rewrite the caches and count as writes when threads share a
 * database. Timeouts, retries and the revision are read from the Device object's properties, with
 * fallbacks for a missing value or another type.
 */
#include "objects/object_database.h"

#include <algorithm>
#include <new>

#include "codec/bacnet_enums.h"
#include "codec/tag_codec.h"

namespace stavik {

using codec::PackObjectId;

namespace {
// A name is text: not empty, and no NUL inside (the C side would cut it there).
bool ValidName(std::string_view name) { return !name.empty() && name.find('\0') == std::string_view::npos; }
} // namespace

ObjectDatabase::ObjectDatabase(uint32_t deviceInstance) : deviceInstance_(deviceInstance) {
    BacnetObject* device = nullptr;
    create(object_type::kDevice, deviceInstance, "Device " + std::to_string(deviceInstance), &device);
    device_ = device;
}

BacnetObject* ObjectDatabase::find(uint32_t type, uint32_t instance) {
    // A packed identifier has 10 bits for the type and 22 for the instance, so larger numbers
    // could alias another object.
    if (type > 1023 || instance > kMaxInstance)
        return nullptr;
    auto it = objects_.find(PackObjectId(type, instance));
    return it == objects_.end() ? nullptr : it->second.get();
}

const BacnetObject* ObjectDatabase::find(uint32_t type, uint32_t instance) const {
    return const_cast<ObjectDatabase*>(this)->find(type, instance);
}

// The map iterates in ascending identifier order, so index_ comes out sorted, as the binary search
// in findSlow needs.
const std::vector<std::pair<uint32_t, BacnetObject*>>& ObjectDatabase::flatIndex() const {
    if (!indexValid_) {
        index_.clear();
        index_.reserve(objects_.size());
        for (const auto& [id, object] : objects_)
            index_.emplace_back(id, object.get());
        indexValid_ = true;
    }
    return index_;
}

// A cursor may be stale after objects come or go: its position counts only if the identifier there
// matches, otherwise the search sets it anew. A miss leaves the cursor where it was.
const BacnetObject* ObjectDatabase::findSlow(uint32_t id, Cursor& cursor) const {
    const auto& index = flatIndex();
    size_t at = cursor.at_;
    if (at < index.size() && index[at].first == id) {
    } else if (at + 1 < index.size() && index[at + 1].first == id) {
        ++at;
    } else {
        auto it = std::lower_bound(index.begin(), index.end(), id,
                                   [](const auto& entry, uint32_t key) { return entry.first < key; });
        if (it == index.end() || it->first != id)
            return nullptr;
        at = static_cast<size_t>(it - index.begin());
    }
    cursor.at_ = at;
    return index[at].second;
}

BacnetObject* ObjectDatabase::findByName(std::string_view name) { return names_.find(name); }

// An identifier already in use gives Exists, with the object in out, before the name is looked at.
// The name check must precede names_.insert, which does not look for duplicates.
CreateStatus ObjectDatabase::create(uint32_t type, uint32_t instance, std::string_view name, BacnetObject** out) {
    if (out)
        *out = nullptr;
    const ObjectTypeDef* def = FindTypeDef(type);
    if (!def)
        return CreateStatus::UnsupportedType;
    if (type == object_type::kDevice && device_) {
        // one Device per database: its own identifier is the existing object
        if (instance != deviceInstance_)
            return CreateStatus::InvalidInstance;
        if (out)
            *out = device_;
        return CreateStatus::Exists;
    }
    if (instance > kMaxInstance)
        return CreateStatus::InvalidInstance;
    const uint32_t id = PackObjectId(type, instance);
    if (auto it = objects_.find(id); it != objects_.end()) {
        if (out)
            *out = it->second.get();
        return CreateStatus::Exists;
    }
    if (!ValidName(name))
        return CreateStatus::InvalidName;
    if (names_.contains(name))
        return CreateStatus::DuplicateName;
    auto object = std::make_unique<BacnetObject>(*def, instance, name);
    BacnetObject* raw = object.get();
    if (!names_.insert(raw))
        throw std::bad_alloc();
    try {
        objects_.emplace(id, std::move(object));
    } catch (...) {
        // Without this the index would keep a pointer to an object the map does not own.
        names_.erase(name);
        throw;
    }
    invalidateLists();
    if (out)
        *out = raw;
    return CreateStatus::Created;
}

bool ObjectDatabase::remove(uint32_t type, uint32_t instance) {
    BacnetObject* object = find(type, instance);
    if (!object || object == device_)
        return false;
    // Keys hold the object identifier in the upper 32 bits and the property in the lower, so the
    // range from 0 to UINT32_MAX covers this object's refusals and no others.
    if (!refusals_.empty())
        refusals_.erase(refusals_.lower_bound(RefusalKey(*object, 0)),
                        refusals_.upper_bound(RefusalKey(*object, UINT32_MAX)));
    // The index must let go first: its erase reads the name through the object, which the next
    // line destroys.
    names_.erase(object->name());
    objects_.erase(PackObjectId(type, instance));
    invalidateLists();
    return true;
}

void ObjectDatabase::setNetworkWriteRefusal(const BacnetObject& object, uint32_t propertyId,
                                            std::optional<PropertyError> error) {
    if (error)
        refusals_.insert_or_assign(RefusalKey(object, propertyId), *error);
    else
        refusals_.erase(RefusalKey(object, propertyId));
}

CreateStatus ObjectDatabase::rename(BacnetObject& object, std::string_view name) {
    if (!ValidName(name))
        return CreateStatus::InvalidName;
    if (name == object.name())
        return CreateStatus::Created;
    if (names_.contains(name))
        return CreateStatus::DuplicateName;
    // This must come before setName: the index looks for the hash of the old name and compares it
    // with the name the object holds now.
    names_.erase(object.name());
    object.setName(name);
    names_.insert(&object); // takes the room just freed: never grows
    return CreateStatus::Created;
}

const std::vector<uint32_t>& ObjectDatabase::objectList() const {
    if (!objectListValid_) {
        objectList_.clear();
        objectList_.reserve(objects_.size());
        const uint32_t deviceId = PackObjectId(object_type::kDevice, deviceInstance_);
        // The Device is placed first by hand, since map order would put lower type numbers ahead
        // of it.
        objectList_.push_back(deviceId);
        for (const auto& [id, object] : objects_)
            if (id != deviceId)
                objectList_.push_back(id);
        objectListValid_ = true;
    }
    return objectList_;
}

uint32_t ObjectDatabase::deviceUnsigned(uint32_t propertyId, uint32_t fallback) const {
    const Value* v = device_ ? device_->find(propertyId) : nullptr;
    return v && v->tag() == STAVIK_TYPE_UNSIGNED ? v->raw().u.unsigned_value : fallback;
}

uint32_t ObjectDatabase::databaseRevision() const { return deviceUnsigned(prop::kDatabaseRevision, 0); }

void ObjectDatabase::bumpDatabaseRevision() {
    // The sum is 32-bit unsigned, so 4294967295 is followed by 0.
    device_->set(prop::kDatabaseRevision, Value::Unsigned(databaseRevision() + 1));
}

uint32_t ObjectDatabase::apduTimeoutMs() const { return deviceUnsigned(prop::kApduTimeout, 3000); }
uint32_t ObjectDatabase::apduSegmentTimeoutMs() const { return deviceUnsigned(prop::kApduSegmentTimeout, 2000); }
uint32_t ObjectDatabase::apduRetries() const { return deviceUnsigned(prop::kNumberOfApduRetries, 3); }

} // namespace stavik
