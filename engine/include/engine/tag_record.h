// One OPC tag published as one BACnet object, the object type table and the
// key of the property index.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "stavik.h"

// BACnet property identifiers and values the engine uses.
enum : int32_t {
    kPropPresentValue = 85,
    kPropReliability = 103,
    kArrayIndexAll = -1,
    kReliabilityNoFault = 0,
    kReliabilityUnreliableOther = 7,
};

// Object types 0..5 may carry tags: 0..2 analog, 3..5 binary.
inline constexpr int32_t kTagObjectTypeCount = 6;
inline constexpr bool IsTagObjectType(int32_t type) { return type >= 0 && type < kTagObjectTypeCount; }
inline constexpr bool IsAnalogType(int32_t type) { return type >= 0 && type <= 2; }
inline constexpr bool IsBinaryType(int32_t type) { return type >= 3 && type <= 5; }

// Name text of object types 0..20 ("analog input" ...); "" for any other.
const char* ObjectTypeName(int32_t type);

// Placeholder tag name of a new record.
inline constexpr const char* kNewTagName = "\\<OPC Server Name>\\<OPC Tag Name>";

// Tag state: -1 waiting for the first value, 0 good, 1 error; any other
// value is a write status stored by the write-back path.
enum : int32_t { kTagStateWaiting = -1, kTagStateGood = 0, kTagStateError = 1 };

// Plain copyable value: Value only ever holds a REAL or an ENUMERATED, so a
// copy shares nothing.
struct TagRecord {
    std::string TagName = kNewTagName;
    std::string ObjectName;
    int32_t ItemHandle = -1;
    int32_t GroupHandle = -1;
    int32_t ObjectType = 2;
    int32_t Instance = 0;
    int32_t State = kTagStateWaiting;
    BACnetData Value{}; // all zero: no value yet

    void SetReal(float value);
    void SetEnumerated(uint32_t value);
    // The stored number (REAL or ENUMERATED); 0 when empty.
    float ValueAsReal() const;
    uint32_t ValueAsEnumerated() const;
};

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
