// Object records and their property blocks.
#pragma once

#include <cstdint>

#include "stavik.h"

namespace stavik::data {

// Frees what the block owns and zeroes it.
void ClearPropertyBlock(StavikPropertyBlock& block);
// Frees what the record owns (name, property block) and zeroes the record.
void ClearRecord(StavikObject& record);

StavikPropertyBlock* PropertyBlockOf(StavikObject& record);

// Items are kept sorted by property identifier, one item per identifier.
// Pointers into the items stay valid until the next insert into the block.
BACnetData* FindProperty(StavikPropertyBlock& block, uint32_t propertyId);
// The item of the identifier, inserted as EMPTY when absent; null when out of memory.
BACnetData* FindOrAddProperty(StavikPropertyBlock& block, uint32_t propertyId);

}  // namespace stavik::data
