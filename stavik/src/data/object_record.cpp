#include "data/object_record.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "data/value.h"

namespace stavik::data {

namespace {

StavikProperty* LowerBound(StavikPropertyBlock& block, uint32_t propertyId) {
    if (!block.items) return nullptr;
    return std::lower_bound(block.items, block.items + block.count, propertyId,
                            [](const StavikProperty& item, uint32_t id) { return item.property_id < id; });
}

bool ReserveItems(StavikPropertyBlock& block, uint32_t wanted) {
    if (wanted <= block.capacity) return true;
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max() / sizeof(StavikProperty);
    if (wanted > kMax) return false;
    uint32_t capacity = block.capacity < 8 ? 8 : block.capacity;
    while (capacity < wanted) capacity = capacity > kMax / 2 ? kMax : capacity * 2;
    auto* grown = static_cast<StavikProperty*>(stavik_malloc(sizeof(StavikProperty) * capacity));
    if (!grown) return false;
    if (block.count) std::memcpy(grown, block.items, sizeof(StavikProperty) * block.count);
    stavik_free(block.items);
    block.items = grown;
    block.capacity = capacity;
    return true;
}

}  // namespace

void ClearPropertyBlock(StavikPropertyBlock& block) {
    ClearValue(block.device_value);
    ClearValue(block.port_connect_strings);
    ClearString(block.file_path);
    for (uint32_t i = 0; i < block.count && block.items; ++i) ClearValue(block.items[i].value);
    stavik_free(block.items);
    std::memset(&block, 0, sizeof block);
}

void ClearRecord(StavikObject& record) {
    ClearString(record.object_name);
    if (record.properties) {
        ClearPropertyBlock(*record.properties);
        stavik_free(record.properties);
    }
    std::memset(&record, 0, sizeof record);
}

StavikPropertyBlock* PropertyBlockOf(StavikObject& record) {
    if (!record.properties) {
        record.properties = static_cast<StavikPropertyBlock*>(stavik_malloc(sizeof(StavikPropertyBlock)));
    }
    return record.properties;
}

BACnetData* FindProperty(StavikPropertyBlock& block, uint32_t propertyId) {
    StavikProperty* found = LowerBound(block, propertyId);
    if (!found || found == block.items + block.count || found->property_id != propertyId) return nullptr;
    return &found->value;
}

BACnetData* FindOrAddProperty(StavikPropertyBlock& block, uint32_t propertyId) {
    if (BACnetData* existing = FindProperty(block, propertyId)) return existing;
    if (block.count == std::numeric_limits<uint32_t>::max() || !ReserveItems(block, block.count + 1)) return nullptr;
    const size_t position = static_cast<size_t>(LowerBound(block, propertyId) - block.items);
    StavikProperty* at = block.items + position;
    std::memmove(at + 1, at, sizeof(StavikProperty) * (block.count - position));
    *at = StavikProperty{};
    at->property_id = propertyId;
    at->array_index = -1;
    ++block.count;
    return &at->value;
}

}  // namespace stavik::data

using namespace stavik::data;

extern "C" {

StavikObject* stavik_object_alloc(int32_t device_instance, int32_t object_type, int32_t object_instance) {
    auto* record = static_cast<StavikObject*>(stavik_malloc(sizeof(StavikObject)));
    if (!record) return nullptr;
    record->device_instance = device_instance;
    record->object_type = object_type;
    record->object_instance = object_instance;
    return record;
}

StavikObject* stavik_object_alloc_ex(const StavikObjectKey* key) {
    if (!key) return nullptr;
    return stavik_object_alloc(key->device_instance, key->object_type, key->object_instance);
}

void stavik_object_free_ex(void* record) {
    if (!record) return;
    ClearRecord(*static_cast<StavikObject*>(record));
    stavik_free(record);
}

void stavik_object_clear(StavikObject* record) {
    if (record) ClearRecord(*record);
}

StavikPropertyBlock* stavik_object_property_block(StavikObject* record) {
    return record ? PropertyBlockOf(*record) : nullptr;
}

BACnetData* stavik_property_find(StavikPropertyBlock* block, uint32_t property_id) {
    return block ? FindProperty(*block, property_id) : nullptr;
}

// A null value gives the property, made EMPTY when absent; otherwise the
// property's value is replaced by a deep copy of value.
BACnetData* stavik_property_set(StavikPropertyBlock* block, uint32_t property_id, const BACnetData* value) {
    if (!block) return nullptr;
    BACnetData copy{};
    if (value && !CopyValue(copy, *value)) return nullptr;
    BACnetData* slot = FindOrAddProperty(*block, property_id);
    if (!slot) {
        ClearValue(copy);
        return nullptr;
    }
    if (value) {
        ClearValue(*slot);
        *slot = copy;
    }
    return slot;
}

}  // extern "C"
