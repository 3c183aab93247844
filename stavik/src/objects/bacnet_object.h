// One object of the running device: its identity, its stored property
// values and, for commandable objects, the slots of its priority array.  A
// property its type stores holds the type's initial value, shared by all
// objects of the type, until a different value is stored; only values that
// were stored are kept with the object.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "objects/property_defs.h"
#include "objects/value.h"

namespace stavik {

using PrioritySlots = std::array<Value, 16>; // EMPTY: relinquished

class BacnetObject {
public:
    BacnetObject(const ObjectTypeDef& def, uint32_t instance, std::string_view name);
    ~BacnetObject();
    BacnetObject(const BacnetObject&) = delete;
    BacnetObject& operator=(const BacnetObject&) = delete;

    const ObjectTypeDef& def() const { return *def_; }
    uint32_t type() const { return def_->type; }
    uint32_t instance() const { return instance_; }
    std::string_view name() const { return {name_.get(), nameLength_}; }

    const Value* find(uint32_t propertyId) const;
    // Calls f(propertyId, value) for every stored value in ascending identifier order.
    template <class F> void forEachStored(F&& f) const;
    // Stores the value; true when it differs from what was stored.
    bool set(uint32_t propertyId, Value value);
    // Stores a copy of value, copying only when it differs; false when the copy fails.
    bool assign(uint32_t propertyId, const BACnetData& value, bool& changed);
    // The same for a property of this object's type; numbers are compared and stored in place.
    bool assign(const PropertyDef& def, const BACnetData& value, bool& changed);

    // The priority array slots (made on first use).
    PrioritySlots& slots();
    const PrioritySlots* slotsIfAny() const { return slots_.get(); }
    // Highest-priority commanded value, else Relinquish_Default.
    Value resolvedPresentValue() const;

    bool outOfService() const;
    uint32_t reliability() const;

    const std::string& filePath() const;
    void setFilePath(std::string path);

private:
    friend class ObjectDatabase;
    using Stored = std::vector<std::pair<uint32_t, Value>>; // sorted by identifier
    // Few values are stored per object: a linear search is the quickest.
    Stored::iterator storedAt(uint32_t propertyId) {
        auto it = stored_.begin();
        while (it != stored_.end() && it->first < propertyId)
            ++it;
        return it;
    }
    const Value* initialValue(uint32_t propertyId) const;
    void setName(std::string_view name);
    const ObjectTypeDef* def_;
    uint32_t instance_;
    uint32_t nameLength_ = 0;
    std::unique_ptr<char[]> name_; // no terminating zero
    Stored stored_;
    std::unique_ptr<PrioritySlots> slots_;
    std::unique_ptr<std::string> filePath_; // File objects only
};

// The type's initial values, one per identifier of StoredPropertyIds(def).
std::span<const Value> InitialValues(const ObjectTypeDef& def);

namespace detail {

inline bool IsNumber(uint32_t tag) {
    return tag == STAVIK_TYPE_REAL || tag == STAVIK_TYPE_ENUMERATED || tag == STAVIK_TYPE_UNSIGNED ||
           tag == STAVIK_TYPE_SIGNED;
}

// Number equality as ValuesEqual has it (NaN equals NaN).
inline bool SameNumber(uint32_t tag, const BACnetData& a, float real, uint32_t number) {
    if (tag == STAVIK_TYPE_REAL)
        return a.u.real == real || (a.u.real != a.u.real && real != real);
    return a.u.unsigned_value == number;
}

} // namespace detail

inline bool BacnetObject::assign(const PropertyDef& def, const BACnetData& value, bool& changed) {
    if (detail::IsNumber(value.tag)) {
        auto it = storedAt(def.id);
        if (it != stored_.end() && it->first == def.id) {
            BACnetData& slot = it->second.raw();
            if (slot.tag == value.tag) {
                changed = !detail::SameNumber(value.tag, value, slot.u.real, slot.u.unsigned_value);
                if (changed) {
                    std::memset(&slot, 0, sizeof slot);
                    slot.tag = value.tag;
                    slot.context = value.context;
                    slot.u = value.u;
                }
                return true;
            }
        } else if (def.source == Source::Stored && def.initial.tag == value.tag &&
                   detail::SameNumber(value.tag, value, def.initial.real, def.initial.number)) {
            changed = false; // still the type's initial value
            return true;
        }
    }
    return assign(def.id, value, changed);
}

template <class F> void BacnetObject::forEachStored(F&& f) const {
    const std::span<const uint32_t> ids = StoredPropertyIds(*def_);
    const std::span<const Value> initial = InitialValues(*def_);
    size_t i = 0, j = 0;
    while (i < ids.size() || j < stored_.size()) {
        if (j < stored_.size() && (i == ids.size() || stored_[j].first <= ids[i])) {
            if (i < ids.size() && stored_[j].first == ids[i])
                ++i;
            f(stored_[j].first, stored_[j].second);
            ++j;
        } else {
            f(ids[i], initial[i]);
            ++i;
        }
    }
}

} // namespace stavik
