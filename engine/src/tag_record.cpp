/*
 * Converts tag record data between forms: object type numbers to names, the stored value to a
 * float or an enumerated number, OPC quality to BACnet reliability, and the whole state to one
 * line of text. A value is a type tag plus a union; the setters write both together and the
 * getters choose the union member by the tag. TagStateText draws on ReliabilityName when a tag is
 * in error.
 */
#include "engine/tag_record.h"

#include <array>

namespace {

// The index is the BACnet object type number, so the order must not change: 0 is "analog input"
// and 20 is "trendlog".
constexpr std::array<const char*, 21> kObjectTypeNames = {
    "analog input",       "analog output",   "analog value",    "binary input",
    "binary output",      "binary value",    "calendar",        "command",
    "device",             "event enrolment", "file",            "group",
    "loop",               "multistate input", "multistate output", "notification class",
    "program",            "schedule",        "averaging",       "multistate value",
    "trendlog",
};

} // namespace

// Built once on the first call; callers share this one text, and the reference stays valid while
// the program runs.
const SharedText& NewTagNameText()
{
    static const SharedText text(kNewTagName);
    return text;
}

const char* ObjectTypeName(int32_t type)
{
    // The negative test comes before the cast, which would turn -1 into a huge index. Unknown
    // types give an empty string, not null.
    if (type < 0 || static_cast<size_t>(type) >= kObjectTypeNames.size())
        return "";
    return kObjectTypeNames[static_cast<size_t>(type)];
}

void TagRecord::SetReal(float value)
{
    // Clears the whole value first so that nothing of a previous type is left behind the new tag.
    Value = BACnetData{};
    Value.tag = STAVIK_TYPE_REAL;
    Value.u.real = value;
}

void TagRecord::SetEnumerated(uint32_t value)
{
    Value = BACnetData{};
    Value.tag = STAVIK_TYPE_ENUMERATED;
    Value.u.enumerated = value;
}

float TagRecord::ValueAsReal() const
{
    switch (Value.tag) {
    case STAVIK_TYPE_REAL: return Value.u.real;
    // A float holds whole numbers exactly only up to 2^24; 16777217 becomes 16777216.
    case STAVIK_TYPE_ENUMERATED: return static_cast<float>(Value.u.enumerated);
    default: return 0.0f;
    }
}

uint32_t TagRecord::ValueAsEnumerated() const
{
    switch (Value.tag) {
    case STAVIK_TYPE_ENUMERATED: return Value.u.enumerated;
    // Any nonzero value counts as 1, so 0.5 gives 1 and is not cut to 0.
    case STAVIK_TYPE_REAL: return Value.u.real != 0.0f ? 1u : 0u;
    default: return 0;
    }
}

// Never returns kReliabilityNoFault; even good quality (0xC0) gives unreliable-other, so call it
// for values already known not to be good. For example, 0x41 is uncertain with limit 1 and gives
// under-range.
uint8_t ReliabilityOfQuality(uint32_t quality)
{
    // OPC quality: bits 7..6 the quality, 5..2 its substatus, 1..0 the limit.
    const uint32_t substatus = quality >> 2 & 0x0F;
    if ((quality & 0xC0) == 0x40) { // uncertain
        if ((quality & 0x03) == 1)
            return kReliabilityUnderRange;
        if ((quality & 0x03) == 2)
            return kReliabilityOverRange;
        return kReliabilityUnreliableOther;
    }
    if ((quality & 0xC0) != 0)
        return kReliabilityUnreliableOther;
    // Only bad quality gets here: 0x18 has substatus 6 and gives communication failure.
    switch (substatus) {
    case 1: return kReliabilityConfigurationError;   // configuration error
    case 2:                                          // not connected
    case 5:                                          // last known value
    case 6: return kReliabilityCommunicationFailure; // communication failure
    case 4: return kReliabilityNoSensor;             // sensor failure
    default: return kReliabilityUnreliableOther;
    }
}

const char* ReliabilityName(uint8_t reliability)
{
    switch (reliability) {
    case kReliabilityNoFault: return "no-fault-detected";
    case kReliabilityNoSensor: return "no-sensor";
    case kReliabilityOverRange: return "over-range";
    case kReliabilityUnderRange: return "under-range";
    case kReliabilityConfigurationError: return "configuration-error";
    case kReliabilityCommunicationFailure: return "communication-failure";
    default: return "unreliable-other";
    }
}

std::string TagStateText(const TagRecord& record)
{
    // Without an object the other fields are not shown at all. Otherwise ", out of service" may
    // follow any state, as in "good (local override), out of service".
    if (record.Flags & kTagNoObject)
        return "no BACnet object (see the log)";
    std::string text;
    if (record.State == kTagStateGood)
        text = (record.Flags & kTagOverridden) ? "good (local override)" : "good";
    else if (record.State == kTagStateWaiting)
        text = "waiting for the first value";
    else if (record.State == kTagStateError)
        text = ReliabilityName(record.Reliability);
    else
        text = "write status " + std::to_string(record.State);
    if (record.Flags & kTagOutOfService)
        text += ", out of service";
    return text;
}
