/*
 * Finds out whether the OPC items behind tag records accept writes, and has the BACnet device
 * refuse workstation writes to objects over read-only items. LearnItemAccess sorts records into
 * writable, read only and not yet known. PendingItemAccess keeps the unknown ones by handle and
 * asks again from Tick at growing intervals.
 */
#include "engine/gateway/item_access.h"

#include <algorithm>

#include "engine/gateway/mapping_rules.h"
#include "platform/log.h"

namespace {

// Input objects take no Present_Value from workstations while in service anyway.
bool TakesWorkstationValues(int32_t objectType) {
    return objectType == 1 || objectType == 2 || objectType == 4 || objectType == 5;
}

} // namespace

std::vector<TagRecord*> LearnItemAccess(TagDatabase& db, GatewayOpc& opc, GatewayDevice& device,
                                        const std::vector<TagRecord*>& records) {
    std::vector<PropertyKey> refused;
    std::vector<TagRecord*> unknown;
    for (TagRecord* record : records) {
        uint32_t access = 0;
        if (ItemAccessKnown(*record))
            continue;
        if (!opc.ItemAccess(*record, access)) {
            SetItemAccess(*record, kTagItemAccessAsked);
            unknown.push_back(record);
            continue;
        }
        if (access & kAccessWritable) {
            SetItemAccess(*record, kTagItemWritable);
            continue;
        }
        SetItemAccess(*record, kTagItemReadOnly);
        // The record keeps its read-only mark, but a refusal is needed only for an object that
        // exists and could take a workstation's value.
        if (!TakesWorkstationValues(record->ObjectType) || (record->Flags & kTagNoObject))
            continue;
        refused.push_back(PresentValueKey(db.DeviceInstance(), record->ObjectType, record->Instance));
        LogMessage(LogInfo, "OPC Tag : %s is read only: BACnet writes of %s %d are refused (write-access-denied)",
                   record->TagName.c_str(), ObjectTypeName(record->ObjectType), record->Instance);
    }
    // One call covers the whole group; an empty group does not reach the device.
    if (!refused.empty() && device.RefuseNetworkWrites(refused) != 0)
        LogMessage(LogError, "The BACnet device did not refuse writes of %d objects over read-only OPC items; "
                             "their writes are acknowledged and not taken by the items",
                   static_cast<int>(refused.size()));
    return unknown;
}

void PendingItemAccess::Add(const std::vector<TagRecord*>& records) {
    if (records.empty())
        return;
    // Handles are kept instead of pointers, so a record removed before the next Tick is simply not
    // found there.
    for (const TagRecord* record : records)
        handles_.emplace_back(record->GroupHandle, record->ItemHandle);
    // New records restart the short interval for those already waiting too.
    interval_ = countdown_ = kFirstIntervalTicks;
}

void PendingItemAccess::Tick(TagDatabase& db, GatewayOpc& opc, GatewayDevice& device) {
    // An empty list does not use up the countdown; otherwise the query happens on the call that
    // brings it to zero.
    if (handles_.empty() || --countdown_ > 0)
        return;
    std::vector<TagRecord*> records;
    for (const auto& [group, item] : handles_) {
        TagRecord* record = nullptr;
        if (db.FindByHandles(group, item, record) == HandleLookup::Found && record)
            records.push_back(record);
    }
    // Emptied before the records still unknown are put back, so answered and vanished ones drop
    // out.
    handles_.clear();
    for (const TagRecord* record : LearnItemAccess(db, opc, device, records))
        handles_.emplace_back(record->GroupHandle, record->ItemHandle);
    // Doubles after each round: a first interval of F ticks is followed by 2F and 4F, up to
    // kMaxIntervalTicks.
    interval_ = std::min(interval_ * 2, kMaxIntervalTicks);
    countdown_ = interval_;
}
