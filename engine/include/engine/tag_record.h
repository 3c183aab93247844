// One OPC tag published as one BACnet object, the object type table and the
// key of the property index.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "engine/shared_text.h"
#include "stavik.h"

// BACnet property identifiers and values the engine uses.
enum : int32_t {
    kPropObjectList = 76,
    kPropOutOfService = 81,
    kPropPresentValue = 85,
    kPropReliability = 103,
    kPropStatusFlags = 111,
    kArrayIndexAll = -1,
};

// Reliability values the gateway gives its objects.
inline constexpr uint8_t kReliabilityNoFault = 0;
inline constexpr uint8_t kReliabilityNoSensor = 1;
inline constexpr uint8_t kReliabilityOverRange = 2;
inline constexpr uint8_t kReliabilityUnderRange = 3;
inline constexpr uint8_t kReliabilityUnreliableOther = 7;
inline constexpr uint8_t kReliabilityConfigurationError = 10;
inline constexpr uint8_t kReliabilityCommunicationFailure = 12;

// Object types 0..5 may carry tags: 0..2 analog, 3..5 binary.
inline constexpr int32_t kTagObjectTypeCount = 6;
inline constexpr bool IsTagObjectType(int32_t type) { return type >= 0 && type < kTagObjectTypeCount; }
inline constexpr bool IsAnalogType(int32_t type) { return type >= 0 && type <= 2; }
inline constexpr bool IsBinaryType(int32_t type) { return type >= 3 && type <= 5; }
// Instances 0..4194302 (4194303 is the wildcard).
inline constexpr int32_t kMaxObjectInstance = 4194303;

// Name text of object types 0..20 ("analog input" ...); "" for any other.
const char* ObjectTypeName(int32_t type);

// Placeholder tag name of a new record.
inline constexpr const char* kNewTagName = "\\<OPC Server Name>\\<OPC Tag Name>";

// Tag state: -1 waiting for the first value, 0 good, 1 error; any other
// value is a write status stored by the write-back path.
enum : int32_t { kTagStateWaiting = -1, kTagStateGood = 0, kTagStateError = 1 };

// TagRecord::Flags.
inline constexpr uint8_t kTagOutOfService = 1; // the object is out of service: OPC values are kept, not written
inline constexpr uint8_t kTagOverridden = 2;   // the last good value was a local override at the OPC server
inline constexpr uint8_t kTagNoObject = 4;     // the device refused to create the object
inline constexpr uint8_t kTagOverrideShown = 8; // the object's Status_Flags show overridden
inline constexpr uint8_t kTagTextItem = 16;     // the item gives its values as texts
inline constexpr uint8_t kTagItemRefused = 32;  // the server refused the item: configuration-error until a good value
// Whether the item takes writes, in the two high bits: 0 not asked yet,
// read only, writable, or asked while the OPC side did not know yet.
inline constexpr uint8_t kTagItemAccessMask = 0xC0;
inline constexpr uint8_t kTagItemReadOnly = 0x40;
inline constexpr uint8_t kTagItemWritable = 0x80;
inline constexpr uint8_t kTagItemAccessAsked = 0xC0;

// TagRecord::Logged: causes already shown for this tag (logged again only
// to the log until the tag is good again).
inline constexpr uint8_t kLoggedBadValue = 1;      // bad quality, or a value that does not convert
inline constexpr uint8_t kLoggedDeviceRefused = 2; // the device refused a property value of the object
inline constexpr uint8_t kLoggedWriteFailed = 4;   // the OPC server refused a workstation's value
inline constexpr uint8_t kLoggedWriteNotSent = 8;  // a workstation's value could not be sent to the item

// OPC quality: 192 good, 216 good with a local override; every other value
// is not good.
inline constexpr bool IsGoodQuality(uint32_t quality) { return quality == 192 || quality == 216; }
inline constexpr bool IsLocalOverride(uint32_t quality) { return quality == 216; }
// The Reliability an object shows for a value of that quality that is not good.
uint8_t ReliabilityOfQuality(uint32_t quality);
// BACnet name of a Reliability value ("communication-failure").
const char* ReliabilityName(uint8_t reliability);

// The placeholder name, one block for every new record.
const SharedText& NewTagNameText();

// Plain copyable value: Value only ever holds a REAL or an ENUMERATED, and a
// copy shares only the immutable name texts.  An object name equal to the tag
// name is kept as a second handle on the same text.
struct TagRecord {
    SharedText TagName = NewTagNameText();
    SharedText ObjectName;
    int32_t ItemHandle = -1;
    int32_t GroupHandle = -1;
    int32_t ObjectType = 2;
    int32_t Instance = 0;
    int32_t State = kTagStateWaiting;
    // What the object shows while State is not good; waiting for the first
    // value counts as unreliable-other.
    uint8_t Reliability = kReliabilityUnreliableOther;
    uint8_t Flags = 0;
    uint8_t Logged = 0;
    BACnetData Value{}; // all zero: no value yet

    void SetReal(float value);
    void SetEnumerated(uint32_t value);
    // The stored number (REAL or ENUMERATED); 0 when empty.
    float ValueAsReal() const;
    uint32_t ValueAsEnumerated() const;
    // Whether the object takes values of the update pass (it exists and is
    // in service).
    bool TakesOpcValues() const { return (Flags & (kTagOutOfService | kTagNoObject)) == 0; }
};

// The tag's state as the tag list shows it: "good", "waiting for the first
// value", "no BACnet object (see the log)", "communication-failure" ...
std::string TagStateText(const TagRecord& record);

// Ordered field by field, each as a signed integer.
struct PropertyKey {
    int32_t DeviceInstance = 0;
    int32_t ObjectType = 0;
    int32_t Instance = 0;
    int32_t PropertyId = kPropPresentValue;
    int32_t ArrayIndex = kArrayIndexAll;

    auto operator<=>(const PropertyKey&) const = default;
    bool operator==(const PropertyKey&) const = default;
};

// Key of the present value of an object.
inline PropertyKey PresentValueKey(int32_t device, int32_t type, int32_t instance)
{
    return PropertyKey{device, type, instance, kPropPresentValue, kArrayIndexAll};
}
