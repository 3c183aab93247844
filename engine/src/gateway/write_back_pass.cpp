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

void ApplyWrite(TagDatabase& db, const WriteBackEntry& entry, const OpcTagWriter& writeOpcTag) {
    TagRecord* record = db.FindByProperty(PresentValueKey(entry.DeviceInstance, entry.ObjectType, entry.Instance));
    if (!record || !IsTagObjectType(record->ObjectType))
        return;
    record->State = entry.Status;
    if (!StoreWrittenValue(*record, entry.Value)) {
        LogMessage(LogInfo, "BACnet write to OPC Tag : %s not passed on (value type %u is not a number)",
                   record->TagName.c_str(), entry.Value.tag);
        return;
    }
    if (entry.Status == 0)
        writeOpcTag(*record);
}

} // namespace

int ProcessBacnetWrites(TagDatabase& db, const OpcTagWriter& writeOpcTag) {
    if (!db.UpdatesEnabled())
        return 0;
    WriteBackEntry entry;
    if (PopWriteBack(entry) != 0)
        return 0;
    do {
        ApplyWrite(db, entry, writeOpcTag);
        ReleaseWriteBack(entry);
    } while (PopWriteBack(entry) == 0);
    return 1;
}
