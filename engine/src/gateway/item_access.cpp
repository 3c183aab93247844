#include "engine/gateway/item_access.h"

#include "engine/gateway/mapping_rules.h"
#include "platform/log.h"

namespace {

// Input objects take no Present_Value from workstations while in service anyway.
bool TakesWorkstationValues(int32_t objectType) {
    return objectType == 1 || objectType == 2 || objectType == 4 || objectType == 5;
}

} // namespace

void LearnItemAccess(TagDatabase& db, GatewayOpc& opc, GatewayDevice& device, const std::vector<TagRecord*>& records) {
    std::vector<PropertyKey> refused;
    for (TagRecord* record : records) {
        uint32_t access = 0;
        if (ItemAccessKnown(*record) || !opc.ItemAccess(*record, access))
            continue;
        if (access & kAccessWritable) {
            record->Flags |= kTagItemWritable;
            continue;
        }
        record->Flags |= kTagItemReadOnly;
        if (!TakesWorkstationValues(record->ObjectType) || (record->Flags & kTagNoObject))
            continue;
        refused.push_back(PresentValueKey(db.DeviceInstance(), record->ObjectType, record->Instance));
        LogMessage(LogInfo, "OPC Tag : %s is read only: BACnet writes of %s %d are refused (write-access-denied)",
                   record->TagName.c_str(), ObjectTypeName(record->ObjectType), record->Instance);
    }
    if (!refused.empty() && device.RefuseNetworkWrites(refused) != 0)
        LogMessage(LogError, "The BACnet device did not refuse writes of %d objects over read-only OPC items; "
                             "their writes are acknowledged and not taken by the items",
                   static_cast<int>(refused.size()));
}
