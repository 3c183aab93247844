/*
 * Stores the properties of an object record in an array kept in ascending property id order, so
 * lookups can use binary search. The array either sits directly behind its block in one allocation
 * or is a separate heap block, and growing moves it from the first form to the second. Growing or
 * inserting moves items, so a value pointer from an earlier lookup must not be kept across an add.
 * The C functions at the end wrap these operations with null checks and deep copies.
 */
#include "data/object_record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "data/value.h"

namespace stavik::data {

namespace {

// Gives the first item whose id is not below propertyId, which may be one past the end; null when
// there is no array.
StavikProperty* LowerBound(StavikPropertyBlock& block, uint32_t propertyId) {
    if (!block.items) return nullptr;
    return std::lower_bound(block.items, block.items + block.count, propertyId,
                            [](const StavikProperty& item, uint32_t id) { return item.property_id < id; });
}

// Keeps the byte size of a full array within 32 bits.
constexpr uint32_t kMaxItems = std::numeric_limits<uint32_t>::max() / sizeof(StavikProperty);

// Items placed right behind the block start at its size, so that offset must suit their alignment.
static_assert(sizeof(StavikPropertyBlock) % alignof(StavikProperty) == 0);

// Items made with the block sit right behind it and are freed with it.
bool ItemsInBlock(const StavikPropertyBlock& block) {
    // Decided purely by address, so a block must never be copied or moved by value: its items
    // would then look like a separate allocation and be freed wrongly.
    return block.items == reinterpret_cast<const StavikProperty*>(&block + 1);
}

// Room for one more item, growing by doubling.
bool ReserveOneMore(StavikPropertyBlock& block) {
    if (block.count < block.capacity) return true;
    if (block.count >= kMaxItems) return false;
    // Starts at 8 and doubles: a full array of 3 grows to 8, one of 16 to 32. Near the limit the
    // capacity becomes kMaxItems instead of overflowing.
    uint32_t capacity = block.capacity < 8 ? 8 : block.capacity;
    while (capacity <= block.count) capacity = capacity > kMaxItems / 2 ? kMaxItems : capacity * 2;
    return ReserveProperties(block, capacity);
}

}  // namespace

// Grows to exactly wanted and never shrinks. On failure the block is unchanged.
bool ReserveProperties(StavikPropertyBlock& block, uint32_t wanted) {
    if (wanted <= block.capacity) return true;
    if (wanted > kMaxItems) return false;
    const uint32_t capacity = wanted;
    // items past count are set when they are added: no zeroing needed
    auto* grown = static_cast<StavikProperty*>(std::malloc(sizeof(StavikProperty) * capacity));
    if (!grown) return false;
    // A bytewise move: the new array takes over what the values own, so the old one is released
    // without clearing them.
    if (block.count) std::memcpy(grown, block.items, sizeof(StavikProperty) * block.count);
    // Items behind the block cannot be freed alone; their space stays idle until the block goes.
    if (!ItemsInBlock(block)) stavik_free(block.items);
    block.items = grown;
    block.capacity = capacity;
    return true;
}

// Releases what the block owns but not the block itself, and leaves it empty and reusable. Values
// are cleared before the array that holds them.
void ClearPropertyBlock(StavikPropertyBlock& block) {
    ClearValue(block.device_value);
    ClearValue(block.port_connect_strings);
    ClearString(block.file_path);
    for (uint32_t i = 0; i < block.count && block.items; ++i) ClearValue(block.items[i].value);
    if (!ItemsInBlock(block)) stavik_free(block.items);
    std::memset(&block, 0, sizeof block);
}

// Empties the record, including its instance and type numbers, but does not free it.
void ClearRecord(StavikObject& record) {
    ClearString(record.object_name);
    if (record.properties) {
        ClearPropertyBlock(*record.properties);
        stavik_free(record.properties);
    }
    std::memset(&record, 0, sizeof record);
}

// Room matters only when the block is created here; an existing block is returned unchanged.
StavikPropertyBlock* PropertyBlockOf(StavikObject& record, uint32_t room) {
    if (record.properties) return record.properties;
    // Too large a request is dropped, not failed: the block starts without items and grows on
    // demand.
    if (room > kMaxItems) room = 0;
    // items past count are set when they are added: only the block is zeroed
    void* memory = std::malloc(sizeof(StavikPropertyBlock) + sizeof(StavikProperty) * room);
    if (!memory) return nullptr;
    auto* block = static_cast<StavikPropertyBlock*>(std::memset(memory, 0, sizeof(StavikPropertyBlock)));
    if (room) {
        block->items = reinterpret_cast<StavikProperty*>(block + 1);
        block->capacity = room;
    }
    record.properties = block;
    return block;
}

BACnetData* FindProperty(StavikPropertyBlock& block, uint32_t propertyId) {
    StavikProperty* found = LowerBound(block, propertyId);
    // The end test must come before the id is read, since LowerBound may point past the last item.
    if (!found || found == block.items + block.count || found->property_id != propertyId) return nullptr;
    return &found->value;
}

namespace {

// The caller's position must keep the ids ascending. It is an index, not a pointer, because
// reserving may move the array.
BACnetData* InsertAt(StavikPropertyBlock& block, size_t position, uint32_t propertyId) {
    if (!ReserveOneMore(block)) return nullptr;
    StavikProperty* at = block.items + position;
    // Source and target overlap, hence memmove: with 5 items and position 2, the last 3 move up by
    // one.
    std::memmove(at + 1, at, sizeof(StavikProperty) * (block.count - position));
    *at = StavikProperty{};
    at->property_id = propertyId;
    at->array_index = -1;
    ++block.count;
    return &at->value;
}

}  // namespace

BACnetData* FindOrAddProperty(StavikPropertyBlock& block, uint32_t propertyId) {
    if (BACnetData* existing = FindProperty(block, propertyId)) return existing;
    return InsertAt(block, block.items ? static_cast<size_t>(LowerBound(block, propertyId) - block.items) : 0,
                    propertyId);
}

// Suits a run of ascending ids: from remembers where the last search stopped, so the whole run
// costs one walk. With ids 10, 20, 30, asking for 20 sets from to 2 and asking for 30 then matches
// at once; asking for 10 next restarts at 0.
BACnetData* FindOrAddPropertyFrom(StavikPropertyBlock& block, uint32_t propertyId, uint32_t& from) {
    // A cursor may lie past the end, for instance after a failed insert, so it is clamped first.
    uint32_t at = from < block.count ? from : block.count;
    if (at > 0 && block.items[at - 1].property_id >= propertyId) at = 0; // not ascending: walk from the start
    while (at < block.count && block.items[at].property_id < propertyId) ++at;
    from = at + 1;
    if (at < block.count && block.items[at].property_id == propertyId) return &block.items[at].value;
    return InsertAt(block, at, propertyId);
}

}  // namespace stavik::data

using namespace stavik::data;

extern "C" {

// stavik_malloc zeroes the record, so it starts without a name or property block.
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

// Also resets the instance and type numbers to 0; set them again before reusing the record.
void stavik_object_clear(StavikObject* record) {
    if (record) ClearRecord(*record);
}

// Creates the block on first use, so null means a null record or no memory.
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
    // The copy comes first, so value may point into this same block, and a failed copy leaves the
    // block unchanged.
    if (value && !CopyValue(copy, *value)) return nullptr;
    BACnetData* slot = FindOrAddProperty(*block, property_id);
    if (!slot) {
        ClearValue(copy);
        return nullptr;
    }
    if (value) {
        // Releases the old value before the slot takes over the copy.
        ClearValue(*slot);
        *slot = copy;
    }
    return slot;
}

}  // extern "C"
