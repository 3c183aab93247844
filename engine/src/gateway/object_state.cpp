/*
 * Decides how tag faults are logged and turns tag state into property writes for the objects. The
 * functions here append to a write list that the caller sends later. Once the device has answered,
 * ReportRefusedWrites reads the errors left in that same list. The Logged bits of a TagRecord are
 * shared by the reporting functions, so a repeated cause drops to a lower log level.
 */
#include "engine/gateway/object_state.h"

#include "platform/log.h"

// Tests and sets in one call: the first report of a cause gives LogError, later ones
// LogErrorRepeated until its bit in Logged is cleared, as the update pass does for kLoggedBadValue
// on a good value.
int TagFaultLevel(TagRecord& record, uint8_t cause) {
    if (record.Logged & cause)
        return LogErrorRepeated;
    record.Logged |= cause;
    return LogError;
}

// A toggle: it sends the opposite of what kTagOverrideShown records and then flips that flag, so
// call it once per change. The write carries four status bits, and those other than overridden go
// out as 0.
void QueueOverrideChange(std::vector<PropertyWrite>& writes, int32_t device, TagRecord& record) {
    const bool overridden = (record.Flags & kTagOverrideShown) == 0;
    PropertyWrite flags{device, record.ObjectType, record.Instance, kPropStatusFlags, {}};
    flags.Value.tag = STAVIK_TYPE_BIT_STRING;
    flags.Value.u.bits.bits_used = 4;
    flags.Value.u.bits.bytes[0] = overridden ? kStatusOverriddenBit : 0;
    writes.push_back(flags);
    record.Flags ^= kTagOverrideShown;
}

const std::string* TextToWrite(const TagDatabase& db, const TagRecord& record) {
    if (!(record.Flags & kTagTextItem))
        return nullptr;
    // For a binary object a nonzero value counts as 1, so only the texts of 0 and 1 are looked up.
    if (IsBinaryType(record.ObjectType))
        return db.TextOfNumber(record.ValueAsEnumerated() != 0 ? 1 : 0);
    const float number = record.ValueAsReal();
    // The range test comes first because casting a float outside int32_t is undefined; NaN fails
    // it too. The upper bound is exclusive since 2147483648.0f is one past the largest int32_t.
    // 2.5 casts to 2, differs, and gives no text.
    const bool whole = number >= -2147483648.0f && number < 2147483648.0f &&
                       number == static_cast<float>(static_cast<int32_t>(number));
    if (!whole)
        return nullptr;
    return db.TextOfNumber(static_cast<int32_t>(number));
}

void ReportWriteFailure(TagDatabase& db, TagRecord& record, uint8_t cause, std::vector<PropertyWrite>& writes) {
    LogMessage(TagFaultLevel(record, cause), "Error Writing OPC Item (tag=%s) : %s; the object shows the item's value",
               record.TagName.c_str(),
               cause == kLoggedWriteFailed ? "the OPC server refused the value"
                                           : "the value could not be sent (no connection or no item)");
    // Only queued here; the caller has to send writes for the object to return to the record's
    // value.
    if (record.TakesOpcValues())
        QueueObjectState(writes, db.DeviceInstance(), record);
}

void ReportRefusedWrites(TagDatabase& db, const std::vector<PropertyWrite>& writes) {
    for (const PropertyWrite& w : writes) {
        if (w.Error == 0)
            continue;
        // Tags are found by their Present_Value key, so a refused Reliability or Status_Flags
        // write still leads to its tag.
        TagRecord* record = db.FindByProperty(PresentValueKey(w.DeviceInstance, w.ObjectType, w.Instance));
        if (!record)
            continue;
        // Error holds the class in the high 16 bits and the code in the low 16: 0x00020028 prints
        // as class 2, code 40.
        LogMessage(TagFaultLevel(*record, kLoggedDeviceRefused),
                   "Error Updating OPC Item (tag=%s) : the BACnet device refused property %d of %s %d "
                   "(error class %u, code %u)",
                   record->TagName.c_str(), w.PropertyId, ObjectTypeName(w.ObjectType), w.Instance, w.Error >> 16,
                   w.Error & 0xFFFF);
    }
}
