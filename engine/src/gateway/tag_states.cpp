/*
 * Keeps the BACnet objects in step with the state of their OPC tags and servers. Status flags are
 * first read from the device into the records, since they influence which objects take OPC values.
 * Tag faults, lost connections and refused OPC writes then change the records, and the resulting
 * property writes are collected in lists and sent as batches. Refusals by the device are logged
 * from the errors left in those lists. Large tag sets are handled in slices.
 */
#include "engine/gateway/tag_states.h"

#include <algorithm>

#include "engine/gateway/object_state.h"
#include "platform/log.h"

namespace {

constexpr int32_t kDeviceObjectType = 8;
// The reason the OPC client library gives until a server's first connect attempt ends.
constexpr const char* kFirstConnectReason = "connecting";

// An empty list costs no call to the device. The errors are looked at only when the batch as a
// whole reports a failure.
void WriteStates(TagDatabase& db, GatewayDevice& device, const std::vector<PropertyWrite>& writes) {
    if (!writes.empty() && device.WriteProperties(writes) != 0)
        ReportRefusedWrites(db, writes);
}

PropertyWrite ReliabilityWrite(int32_t device, int32_t type, int32_t instance, uint8_t reliability) {
    PropertyWrite write{device, type, instance, kPropReliability, {}};
    write.Value.tag = STAVIK_TYPE_ENUMERATED;
    write.Value.u.enumerated = reliability;
    return write;
}

// Objects of the tag types in the device's Object_List that no tag maps.
std::vector<PropertyWrite> UnmappedObjects(const TagDatabase& db, const PropertyWrite& objectList) {
    std::vector<PropertyWrite> writes;
    // A failed read or an unexpected type gives no writes, so no object is marked as unmapped on
    // the strength of a list that was not read.
    if (objectList.Error != 0 || objectList.Value.tag != STAVIK_TYPE_LIST_OBJECT_ID)
        return writes;
    BACnetData list = objectList.Value;
    for (uint32_t i = 0; i < list.u.list.count; ++i) {
        const BACnetData* element = stavik_get_element_from_bacnet_array(&list, static_cast<int>(i));
        if (!element)
            continue;
        const auto type = static_cast<int32_t>(element->u.object_id.type);
        const auto instance = static_cast<int32_t>(element->u.object_id.instance);
        // Objects of other types, such as the device object itself, are left alone.
        if (!IsTagObjectType(type) || db.InstanceInUse(type, instance))
            continue;
        LogMessage(LogInfo, "BACnet Object (%s %d) is mapped by no OPC Tag: Reliability configuration-error",
                   ObjectTypeName(type), instance);
        writes.push_back(ReliabilityWrite(objectList.DeviceInstance, type, instance, kReliabilityConfigurationError));
    }
    // One error with the total; the single objects go to the information level, so a device with
    // thousands of them does not flood the error log.
    if (!writes.empty())
        LogMessage(LogError,
                   "%zu BACnet Objects of the device are mapped by no OPC Tag; they are kept with their values and "
                   "show Reliability configuration-error (the information log lists them)",
                   writes.size());
    return writes;
}

// Out of service and the shown override of records [first, end) from their
// objects' Status_Flags.
void ReadStatusFlags(GatewayDevice& device, int32_t dev, const std::vector<TagRecord*>& records, size_t first,
                     size_t end, std::vector<PropertyWrite>& reads) {
    // The caller's vector is reused, so its capacity serves slice after slice. Entry i - first
    // belongs to records[i], which the loop below relies on.
    reads.clear();
    for (size_t i = first; i < end; ++i)
        reads.push_back({dev, records[i]->ObjectType, records[i]->Instance, kPropStatusFlags, {}});
    device.ReadProperties(reads);
    for (size_t i = first; i < end; ++i) {
        TagRecord& record = *records[i];
        const PropertyWrite& flags = reads[i - first];
        // The type and the length are checked before the bits are used; a string of fewer than
        // four bits counts as unread.
        const bool read =
            flags.Error == 0 && flags.Value.tag == STAVIK_TYPE_BIT_STRING && flags.Value.u.bits.bits_used >= 4;
        // An unread object gets 0, so both flags are cleared and the tag counts as in service with
        // no override shown.
        const uint8_t bits = read ? flags.Value.u.bits.bytes[0] : 0;
        // Cleared first so that a flag the device no longer reports does not linger from an
        // earlier read.
        record.Flags &= static_cast<uint8_t>(~(kTagOutOfService | kTagOverrideShown));
        if (bits & kStatusOutOfServiceBit)
            record.Flags |= kTagOutOfService;
        if (bits & kStatusOverriddenBit)
            record.Flags |= kTagOverrideShown;
    }
    // Frees what the stack allocated for the values read; the flags have been copied into the
    // records by now.
    for (PropertyWrite& r : reads)
        stavik_ClearBACnetDataType(&r.Value);
}

constexpr size_t kStateSlice = 4096; // a large device needs little memory for the lists

} // namespace

// Refreshes only the records' flags and writes nothing to the device. With a negative device
// instance it does nothing.
void ReadObjectFlags(TagDatabase& db, GatewayDevice& device) {
    const int32_t dev = db.DeviceInstance();
    if (dev < 0)
        return;
    const std::vector<TagRecord*> records = db.TagsInOrder();
    std::vector<PropertyWrite> reads;
    // 10,000 tags give slices starting at 0, 4096 and 8192, the last with 1808 records.
    for (size_t first = 0; first < records.size(); first += kStateSlice)
        ReadStatusFlags(device, dev, records, first, std::min(records.size(), first + kStateSlice), reads);
}

// Shows the state of tags that have no good value: unmapped objects are marked first, then the
// mapped ones slice by slice. Good tags are skipped, since the update pass writes their state when
// their values arrive.
void PublishTagStates(TagDatabase& db, GatewayDevice& device, GatewayOpc& opc) {
    const int32_t dev = db.DeviceInstance();
    if (dev < 0)
        return;
    // A device object's instance number is the device instance itself, hence dev twice.
    std::vector<PropertyWrite> reads{{dev, kDeviceObjectType, dev, kPropObjectList, {}}};
    device.ReadProperties(reads);
    WriteStates(db, device, UnmappedObjects(db, reads.front()));
    // Only after UnmappedObjects has walked the list, whose elements this frees. The vector is
    // used again for the status flags below.
    stavik_ClearBACnetDataType(&reads.front().Value);

    const std::vector<TagRecord*> records = db.TagsInOrder();
    std::vector<PropertyWrite> writes;
    for (size_t first = 0; first < records.size(); first += kStateSlice) {
        const size_t end = std::min(records.size(), first + kStateSlice);
        writes.clear();
        // Must come before the loop: it sets the out-of-service and override flags of the records
        // that the loop decides on.
        ReadStatusFlags(device, dev, records, first, end, reads);
        for (size_t i = first; i < end; ++i) {
            TagRecord& record = *records[i];
            // A tag in error without an item handle never got an item. With its server reached the
            // fault lies in the tag, otherwise in the connection. Tags marked kTagNoObject keep
            // their Reliability.
            if (record.State == kTagStateError && record.ItemHandle == -1 && !(record.Flags & kTagNoObject))
                record.Reliability = opc.ServerReachedFor(record.TagName) ? kReliabilityConfigurationError
                                                                          : kReliabilityCommunicationFailure;
            if (record.State != kTagStateGood && record.TakesOpcValues()) {
                QueueObjectState(writes, dev, record);
                QueueOverride(writes, dev, record);
            }
        }
        WriteStates(db, device, writes);
    }
}

// Acts only on changes against the lost marks kept in the database, so it can be called repeatedly
// with the full list of states. The writes of several servers go out in one batch at the end.
void ApplyConnectionStates(TagDatabase& db, GatewayDevice& device, const std::vector<OpcServerState>& states) {
    std::vector<PropertyWrite> writes;
    for (const OpcServerState& state : states) {
        // Connected and lost are opposites, so differing values mean nothing changed: connected
        // with no lost mark, or not connected and already marked. Equal values are a change.
        if (state.Connected != db.ServerLost(state.Name))
            continue; // unchanged
        const bool lost = !state.Connected;
        db.SetServerLost(state.Name, lost);
        // The update pass looks losses up by group handle, so the group is marked as well as the
        // name. Without a group there is nothing to mark.
        if (state.GroupHandle != -1)
            db.SetGroupLost(state.GroupHandle, lost);
        // A return only clears the marks; the tags keep communication-failure until a good value
        // arrives and the update pass rewrites their state.
        if (!lost) {
            LogMessage(LogInfo, "OPC Server %s is connected", state.Name.c_str());
            continue;
        }
        size_t tags = 0;
        auto mark = [&](TagRecord& record) {
            // The flag is set when an item's quality gives a configuration error and cleared by a
            // good value. Such tags are left out of the logged count too.
            if (record.Flags & kTagItemRefused)
                return; // the item's own fault stays
            ++tags;
            record.State = kTagStateError;
            record.Reliability = kReliabilityCommunicationFailure;
            // The record changes in either case; an object that takes no OPC values at the moment
            // just gets no write.
            if (record.TakesOpcValues())
                QueueObjectState(writes, db.DeviceInstance(), record);
        };
        if (state.GroupHandle != -1) {
            db.ForEachInGroup(state.GroupHandle, mark);
        } else { // no group yet: the tags that name the server
            // The separator keeps similar names apart: "Srv1\" does not match a tag of "Srv10".
            const std::string prefix = state.Name + "\\";
            db.ForEachTag([&](TagRecord& record) {
                if (record.TagName.view().starts_with(prefix))
                    mark(record);
            });
        }
        // A server still on its first connect attempt is not a fault yet; the
        // client library logs the attempt's failure itself.
        const bool firstAttempt = state.Reason == kFirstConnectReason;
        LogMessage(firstAttempt ? LogInfo : LogError,
                   "OPC Server %s is not connected (%s): its %zu tags show communication-failure until values arrive",
                   state.Name.c_str(), state.Reason.empty() ? "no reason given" : state.Reason.c_str(), tags);
    }
    WriteStates(db, device, writes);
}

// Logs the failure and puts the item's value back into each object whose OPC write the server
// refused. Handles that lead to no record are skipped, for example when the tag has been removed
// since the write.
void ShowRefusedOpcWrites(TagDatabase& db, GatewayDevice& device, const std::vector<int32_t>& itemHandles) {
    if (itemHandles.empty())
        return;
    std::vector<PropertyWrite> writes;
    for (int32_t item : itemHandles)
        if (TagRecord* record = db.FindByItemHandle(item))
            ReportWriteFailure(db, *record, kLoggedWriteFailed, writes);
    WriteStates(db, device, writes);
}
