// Object records and their property blocks.
#pragma once

#include <cstdint>

#include "stavik.h"

namespace stavik::data {

// Frees what the block owns and zeroes it.
void ClearPropertyBlock(StavikPropertyBlock& block);
// Frees what the record owns (name, property block) and zeroes the record.
void ClearRecord(StavikObject& record);

// The record's block, made (with room for that many items in the same
// allocation) when the record has none.
StavikPropertyBlock* PropertyBlockOf(StavikObject& record, uint32_t room = 0);

// Room for that many items in all; false when out of memory.
bool ReserveProperties(StavikPropertyBlock& block, uint32_t wanted);
// Items are kept sorted by property identifier, one item per identifier.
// Pointers into the items stay valid until the next insert into the block.
BACnetData* FindProperty(StavikPropertyBlock& block, uint32_t propertyId);
// The item of the identifier, inserted as EMPTY when absent; null when out of memory.
BACnetData* FindOrAddProperty(StavikPropertyBlock& block, uint32_t propertyId);
// The same for identifiers given in ascending order: from is where the walk
// through the items goes on (start with 0).
BACnetData* FindOrAddPropertyFrom(StavikPropertyBlock& block, uint32_t propertyId, uint32_t& from);

}  // namespace stavik::data
