// One object of the running device: its identity, its stored property
// values (sorted by identifier) and, for commandable objects, the slots of
// its priority array.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "objects/property_defs.h"
#include "objects/value.h"

namespace stavik {

using PrioritySlots = std::array<Value, 16>; // EMPTY: relinquished

class BacnetObject {
public:
    BacnetObject(const ObjectTypeDef& def, uint32_t instance, std::string name);

    const ObjectTypeDef& def() const { return *def_; }
    uint32_t type() const { return def_->type; }
    uint32_t instance() const { return instance_; }
    const std::string& name() const { return name_; }

    const Value* find(uint32_t propertyId) const;
    Value* find(uint32_t propertyId);
    // Stored values in ascending property identifier order.
    std::span<const std::pair<uint32_t, Value>> storedValues() const { return props_; }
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
    std::vector<std::pair<uint32_t, Value>>::iterator slotOf(uint32_t propertyId);
    const ObjectTypeDef* def_;
    uint32_t instance_;
    std::string name_;
    std::vector<std::pair<uint32_t, Value>> props_;
    std::unique_ptr<PrioritySlots> slots_;
    std::unique_ptr<std::string> filePath_; // File objects only
};

} // namespace stavik
