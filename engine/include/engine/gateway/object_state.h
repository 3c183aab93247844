// What an object shows of its tag: the property values that carry a tag's
// state to its object, and the messages of a tag's faults, each shown once.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/gateway/gateway_parts.h"
#include "engine/tag_database.h"

// The level of a fault message of record: LogError the first time for that
// cause, LogErrorRepeated (the log only) until the tag is good again.
int TagFaultLevel(TagRecord& record, uint8_t cause);

// The bits of a Status_Flags value (in-alarm, fault, overridden, out-of-service).
inline constexpr uint8_t kStatusOverriddenBit = 0x20, kStatusOutOfServiceBit = 0x10;

// The present value of record's object.
inline void QueuePresentValue(std::vector<PropertyWrite>& writes, int32_t device, const TagRecord& record) {
    writes.push_back({device, record.ObjectType, record.Instance, kPropPresentValue, record.Value});
}

// Reliability, and the present value when the tag is good, of record's
// object.  Inline: the update pass calls it for every value.
inline void QueueObjectState(std::vector<PropertyWrite>& writes, int32_t device, const TagRecord& record) {
    PropertyWrite reliability{device, record.ObjectType, record.Instance, kPropReliability, {}};
    reliability.Value.tag = STAVIK_TYPE_ENUMERATED;
    if (record.State != kTagStateGood) {
        reliability.Value.u.enumerated = record.Reliability;
        writes.push_back(reliability);
        return;
    }
    reliability.Value.u.enumerated = kReliabilityNoFault;
    writes.push_back(reliability);
    QueuePresentValue(writes, device, record);
}

void QueueOverrideChange(std::vector<PropertyWrite>& writes, int32_t device, TagRecord& record);

// Status_Flags with only the overridden bit as record's last good value
// says, when the object does not show that yet.
inline void QueueOverride(std::vector<PropertyWrite>& writes, int32_t device, TagRecord& record) {
    const bool overridden = record.State == kTagStateGood && (record.Flags & kTagOverridden);
    if (overridden != ((record.Flags & kTagOverrideShown) != 0))
        QueueOverrideChange(writes, device, record);
}

// The text a workstation's value is written as when the tag's item gives
// texts (binary_values.txt backwards: a state, or a whole number); null
// when the value goes as a number.
const std::string* TextToWrite(const TagDatabase& db, const TagRecord& record);

// A workstation's value that did not reach the item: logged once per tag
// and cause, and the object shows the tag's last OPC value again.
void ReportWriteFailure(TagDatabase& db, TagRecord& record, uint8_t cause, std::vector<PropertyWrite>& writes);

// Logs, once per tag, each value of writes that the device did not take.
void ReportRefusedWrites(TagDatabase& db, const std::vector<PropertyWrite>& writes);
