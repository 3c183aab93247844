// Whether a tag's item takes writes, learnt once the item has delivered a
// good value (the OPC side knows its access rights by then).  The object of
// an item known to be read only refuses workstations' writes of its
// Present_Value with write-access-denied instead of acknowledging a value
// that the item will never take.
#pragma once

#include <vector>

#include "engine/gateway/gateway_parts.h"
#include "engine/tag_database.h"

// For each record whose access is not known yet: asks the OPC side, stores
// the answer in the record's flags and refuses the workstations' writes of
// each output or value object over a read-only item, in one device call.
// A record the OPC side cannot answer for stays not known.
void LearnItemAccess(TagDatabase& db, GatewayOpc& opc, GatewayDevice& device, const std::vector<TagRecord*>& records);

inline bool ItemAccessKnown(const TagRecord& record) {
    return (record.Flags & (kTagItemReadOnly | kTagItemWritable)) != 0;
}
