#include <map>

#include "engine/gateway/object_state.h"
#include "engine/gateway/value_passes.h"
#include "engine/gateway_queues.h"
#include "platform/log.h"

namespace {

// The written value in the record's own form: REAL for analog objects,
// ENUMERATED 0/1 for binary ones.  False when the value holds no number
// (a relinquish, a text): the record keeps its value then.
bool StoreWrittenValue(TagRecord& record, const BACnetData& value) {
    if (IsAnalogType(record.ObjectType)) {
        float number = 0.0f;
        if (stavik_access_real(&value, &number) != 0)
            return false;
        record.SetReal(number);
        return true;
    }
    uint32_t state = 0;
    if (stavik_access_enumerated(&value, &state) != 0)
        return false;
    record.SetEnumerated(state != 0 ? 1u : 0u);
    return true;
}

// Out_Of_Service of a record over one pass: as it ends, and whether it was
// set at any time (its start included).
struct ServiceState {
    bool OutOfService = false;
    bool WasOut = false;
};

// Out_Of_Service set or cleared; back in service the object shows the tag
// again, also when it went out and back within the pass.
void ApplyOutOfService(TagDatabase& db, TagRecord& record, ServiceState state, std::vector<PropertyWrite>& writes) {
    if (state.OutOfService) {
        record.Flags |= kTagOutOfService;
        return;
    }
    if (!state.WasOut)
        return;
    record.Flags &= static_cast<uint8_t>(~kTagOutOfService);
    if (record.TakesOpcValues()) {
        QueueObjectState(writes, db.DeviceInstance(), record);
        QueueOverride(writes, db.DeviceInstance(), record);
    }
}

TagRecord* RecordOf(TagDatabase& db, const WriteBackEntry& entry) {
    TagRecord* record = db.FindByProperty(PresentValueKey(entry.DeviceInstance, entry.ObjectType, entry.Instance));
    return record && IsTagObjectType(record->ObjectType) ? record : nullptr;
}

bool TurnsOutOfService(const WriteBackEntry& entry) {
    return entry.Value.tag == STAVIK_TYPE_BOOLEAN && entry.Value.u.boolean != 0;
}

// A write of a present value; decoupled: the object was out of service when
// it was written.
void ApplyWrite(TagDatabase& db, TagRecord& record, const WriteBackEntry& entry, bool decoupled,
                const OpcTagWriter& writeOpcTag, std::vector<PropertyWrite>& writes) {
    // The tag keeps the newest OPC value for the return to service.
    if (decoupled) {
        LogMessage(LogInfo, "BACnet write to OPC Tag : %s not passed on (the object is out of service)",
                   record.TagName.c_str());
        return;
    }
    if (entry.Status != 0) { // refused by the device: kept as the tag's state
        record.State = entry.Status;
        StoreWrittenValue(record, entry.Value);
        return;
    }
    // The record goes on holding the item's value and state (the item's
    // next value confirms the write): a write the item refuses leaves the
    // object showing what the item holds.
    TagRecord written = record;
    if (!StoreWrittenValue(written, entry.Value)) {
        LogMessage(LogInfo, "BACnet write to OPC Tag : %s not passed on (value type %u is not a number)",
                   record.TagName.c_str(), entry.Value.tag);
        return;
    }
    if (writeOpcTag(written) != 0)
        ReportWriteFailure(db, record, kLoggedWriteNotSent, writes);
}

} // namespace

int ProcessBacnetWrites(TagDatabase& db, const OpcTagWriter& writeOpcTag, const PropertyWriter& writer) {
    if (!db.UpdatesEnabled())
        return 0;
    std::vector<WriteBackEntry> entries; // newest first
    for (WriteBackEntry entry; PopWriteBack(entry) == 0;)
        entries.push_back(entry);
    if (entries.empty())
        return 0;
    std::vector<TagRecord*> records(entries.size());
    std::vector<bool> decoupled(entries.size());
    // Out_Of_Service as each write found it, from the oldest entry on; a
    // record's last change is its state after the pass.
    std::map<TagRecord*, ServiceState> outOfService;
    for (size_t i = entries.size(); i-- > 0;) {
        TagRecord* record = records[i] = RecordOf(db, entries[i]);
        if (!record)
            continue;
        const bool before = (record->Flags & kTagOutOfService) != 0;
        ServiceState& state = outOfService.try_emplace(record, ServiceState{before, before}).first->second;
        if (entries[i].PropertyId == kPropOutOfService) {
            state.OutOfService = TurnsOutOfService(entries[i]);
            state.WasOut |= state.OutOfService;
        } else {
            decoupled[i] = state.OutOfService;
        }
    }
    std::vector<PropertyWrite> writes;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (records[i] && entries[i].PropertyId != kPropOutOfService)
            ApplyWrite(db, *records[i], entries[i], decoupled[i], writeOpcTag, writes);
        ReleaseWriteBack(entries[i]);
    }
    for (const auto& [record, state] : outOfService)
        ApplyOutOfService(db, *record, state, writes);
    if (!writes.empty() && writer && writer(writes) != 0)
        ReportRefusedWrites(db, writes);
    return 1;
}
