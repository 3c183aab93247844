// Whether a tag's item takes writes, learnt once the item has delivered a
// good value (the OPC side learns its access rights around then).  The
// object of an item known to be read only refuses workstations' writes of
// its Present_Value with write-access-denied instead of acknowledging a value
// that the item will never take.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/gateway/gateway_parts.h"
#include "engine/tag_database.h"

// For each record whose access is not known: asks the OPC side (never
// waiting for a server), stores the answer in the record's flags and
// refuses the workstations' writes of each output or value object over a
// read-only item, in one device call.  Returns the records the OPC side
// could not answer for yet, marked kTagItemAccessAsked.
std::vector<TagRecord*> LearnItemAccess(TagDatabase& db, GatewayOpc& opc, GatewayDevice& device,
                                        const std::vector<TagRecord*>& records);

inline uint8_t ItemAccessOf(const TagRecord& record) { return record.Flags & kTagItemAccessMask; }
inline bool ItemAccessKnown(const TagRecord& record) {
    return ItemAccessOf(record) == kTagItemReadOnly || ItemAccessOf(record) == kTagItemWritable;
}
inline void SetItemAccess(TagRecord& record, uint8_t access) {
    record.Flags = static_cast<uint8_t>((record.Flags & ~kTagItemAccessMask) | access);
}

// Records of the tick whose access is still to be learnt, by their OPC
// handles (a record removed meanwhile is dropped), asked again with a
// growing interval.
class PendingItemAccess {
public:
    void Add(const std::vector<TagRecord*>& records);
    // Counts one tick; when due, asks for the pending records again.
    void Tick(TagDatabase& db, GatewayOpc& opc, GatewayDevice& device);
    void Clear() { handles_.clear(); }
    bool Empty() const { return handles_.empty(); }

    static constexpr int kFirstIntervalTicks = 10;
    static constexpr int kMaxIntervalTicks = 3000;

private:
    std::vector<std::pair<int32_t, int32_t>> handles_; // group, item
    int interval_ = kFirstIntervalTicks;
    int countdown_ = kFirstIntervalTicks;
};
