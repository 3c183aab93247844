// The objects of one running device, owned by its stack instance.  Objects
// are keyed by identifier; names are unique within the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/bacnet_enums.h"
#include "codec/tag_codec.h"
#include "objects/bacnet_object.h"
#include "objects/name_index.h"

namespace stavik {

enum class CreateStatus {
    Created,
    Exists,          // that identifier is already an object: it is kept as it is
    DuplicateName,   // another object has that name: refused
    UnsupportedType,
    InvalidInstance,
    InvalidName      // empty
};

class ObjectDatabase {
public:
    explicit ObjectDatabase(uint32_t deviceInstance);
    ObjectDatabase(const ObjectDatabase&) = delete;
    ObjectDatabase& operator=(const ObjectDatabase&) = delete;

    uint32_t deviceInstance() const { return deviceInstance_; }
    BacnetObject& device() { return *device_; }
    const BacnetObject& device() const { return *device_; }

    BacnetObject* find(uint32_t type, uint32_t instance);
    const BacnetObject* find(uint32_t type, uint32_t instance) const;
    BacnetObject* findByName(std::string_view name);

    // Lookups in ascending identifier order: each tries the last object found
    // and the one after it before searching.
    class Cursor {
        friend class ObjectDatabase;
        size_t at_ = 0; // position in the flat index
    };
    const BacnetObject* find(uint32_t type, uint32_t instance, Cursor& cursor) const {
        if (type > 1023 || instance > kMaxInstance)
            return nullptr;
        const uint32_t id = codec::PackObjectId(type, instance);
        if (indexValid_) {
            const size_t at = cursor.at_;
            if (at < index_.size() && index_[at].first == id)
                return index_[at].second;
            if (at + 1 < index_.size() && index_[at + 1].first == id) {
                cursor.at_ = at + 1;
                return index_[at + 1].second;
            }
        }
        return findSlow(id, cursor);
    }
    BacnetObject* find(uint32_t type, uint32_t instance, Cursor& cursor) {
        return const_cast<BacnetObject*>(static_cast<const ObjectDatabase*>(this)->find(type, instance, cursor));
    }

    CreateStatus create(uint32_t type, uint32_t instance, std::string_view name, BacnetObject** out = nullptr);
    // The Device object cannot be removed.
    bool remove(uint32_t type, uint32_t instance);
    // Created on success; DuplicateName or InvalidName otherwise.
    CreateStatus rename(BacnetObject& object, std::string_view name);

    size_t size() const { return objects_.size(); }
    // Packed identifiers in Object_List order: the Device first, then by identifier.
    const std::vector<uint32_t>& objectList() const;
    template <class F> void forEach(F&& f) const {
        for (const auto& [id, object] : objects_)
            f(*object);
    }

    // Network writes of one property of an object that the application
    // refuses, and the error they get; nullopt takes them again.  A refusal
    // ends with its object.
    void setNetworkWriteRefusal(const BacnetObject& object, uint32_t propertyId, std::optional<PropertyError> error);
    const PropertyError* networkWriteRefusal(const BacnetObject& object, uint32_t propertyId) const {
        if (refusals_.empty())
            return nullptr;
        auto it = refusals_.find(RefusalKey(object, propertyId));
        return it == refusals_.end() ? nullptr : &it->second;
    }

    uint32_t databaseRevision() const;
    void bumpDatabaseRevision();

    uint32_t apduTimeoutMs() const;
    uint32_t apduSegmentTimeoutMs() const;
    uint32_t apduRetries() const;

    // Device clock: the system clock moved by the last time synchronisation.
    std::chrono::system_clock::time_point now() const { return std::chrono::system_clock::now() + clockOffset_; }
    void setClock(std::chrono::system_clock::time_point t) { clockOffset_ = t - std::chrono::system_clock::now(); }

private:
    static uint64_t RefusalKey(const BacnetObject& object, uint32_t propertyId) {
        return uint64_t{codec::PackObjectId(object.type(), object.instance())} << 32 | propertyId;
    }
    uint32_t deviceUnsigned(uint32_t propertyId, uint32_t fallback) const;
    uint32_t deviceInstance_;
    std::map<uint32_t, std::unique_ptr<BacnetObject>> objects_; // by packed identifier
    NameIndex names_;
    std::map<uint64_t, PropertyError> refusals_; // by object identifier, then property
    BacnetObject* device_ = nullptr;
    // Sorted (identifier, object) pairs for cursor lookups, rebuilt after a change.
    const std::vector<std::pair<uint32_t, BacnetObject*>>& flatIndex() const;
    const BacnetObject* findSlow(uint32_t id, Cursor& cursor) const;
    void invalidateLists() { objectListValid_ = indexValid_ = false; }
    mutable std::vector<uint32_t> objectList_;
    mutable bool objectListValid_ = false;
    mutable std::vector<std::pair<uint32_t, BacnetObject*>> index_;
    mutable bool indexValid_ = false;
    std::chrono::system_clock::duration clockOffset_{};
};

} // namespace stavik
