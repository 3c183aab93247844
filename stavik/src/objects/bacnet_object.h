// One object of the running device: its identity, its stored property
// values and, for commandable objects, the slots of its priority array.  The
// values of the properties its type stores sit in one block in the order of
// the type's stored identifiers; any other stored property is kept aside.
#pragma once

#include <array>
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
    Value* find(uint32_t propertyId);
    // Calls f(propertyId, value) for every stored value in ascending identifier order.
    template <class F> void forEachStored(F&& f) const;
    // Stores the value; true when it differs from what was stored.
    bool set(uint32_t propertyId, Value value);
    // Stores a copy of value, copying only when it differs; false when the copy fails.
    bool assign(uint32_t propertyId, const BACnetData& value, bool& changed);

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
    using Extras = std::vector<std::pair<uint32_t, Value>>; // sorted by identifier
    Value* extraSlot(uint32_t propertyId, bool& present);
    void setName(std::string_view name);
    const ObjectTypeDef* def_;
    uint32_t instance_;
    uint32_t nameLength_ = 0;
    std::unique_ptr<char[]> name_; // no terminating zero
    Value* values_; // one per identifier of StoredPropertyIds(*def_)
    std::unique_ptr<Extras> extras_;
    std::unique_ptr<PrioritySlots> slots_;
    std::unique_ptr<std::string> filePath_; // File objects only
};

template <class F> void BacnetObject::forEachStored(F&& f) const {
    const std::span<const uint32_t> ids = StoredPropertyIds(*def_);
    size_t own = 0, extra = 0;
    const size_t extras = extras_ ? extras_->size() : 0;
    while (own < ids.size() || extra < extras) {
        if (extra == extras || (own < ids.size() && ids[own] < (*extras_)[extra].first)) {
            f(ids[own], values_[own]);
            ++own;
        } else {
            f((*extras_)[extra].first, (*extras_)[extra].second);
            ++extra;
        }
    }
}

} // namespace stavik
