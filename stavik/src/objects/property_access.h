// Reading and writing properties of objects by the rules of their type
// tables: computed properties, array indexes, write permissions, data types,
// ranges and the priority array of commandable objects.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "codec/bacnet_enums.h"
#include "codec/tag_codec.h"
#include "objects/object_database.h"

namespace stavik {

namespace errors {
inline constexpr PropertyError kUnknownObject{ErrorClass::Object, error_code::kUnknownObject};
inline constexpr PropertyError kUnknownProperty{ErrorClass::Property, error_code::kUnknownProperty};
inline constexpr PropertyError kNotAnArray{ErrorClass::Property, error_code::kPropertyIsNotAnArray};
inline constexpr PropertyError kInvalidArrayIndex{ErrorClass::Property, error_code::kInvalidArrayIndex};
inline constexpr PropertyError kWriteAccessDenied{ErrorClass::Property, error_code::kWriteAccessDenied};
inline constexpr PropertyError kInvalidDataType{ErrorClass::Property, error_code::kInvalidDataType};
inline constexpr PropertyError kValueOutOfRange{ErrorClass::Property, error_code::kValueOutOfRange};
inline constexpr PropertyError kDuplicateName{ErrorClass::Property, error_code::kDuplicateName};
} // namespace errors

using PropertyResult = std::optional<PropertyError>; // nullopt: done

constexpr int32_t kWholeProperty = -1;

// The value of a property, or of one array element (index 0: the count).
PropertyResult ReadPropertyValue(const ObjectDatabase& db, const BacnetObject& object, uint32_t propertyId,
                                 int32_t arrayIndex, Value& out);
// The same, encoded straight into w (what a ReadProperty ack carries).
// On an error nothing is written.
PropertyResult EncodePropertyValue(const ObjectDatabase& db, const BacnetObject& object, uint32_t propertyId,
                                   int32_t arrayIndex, codec::Writer& w);

enum class WriteOrigin { Network, Program };

struct WriteOutcome {
    bool changed = false;  // the stored value (or Present_Value) changed
    bool renamed = false;
    Value presentValue;    // Present_Value after a commanded write
};

// priority 0: none given (a commanded write then goes to priority 16).
PropertyResult WritePropertyValue(ObjectDatabase& db, BacnetObject& object, uint32_t propertyId, int32_t arrayIndex,
                                  const BACnetData& value, uint8_t priority, WriteOrigin origin,
                                  WriteOutcome& outcome);

// Property identifiers of the object for ALL, REQUIRED, OPTIONAL and
// Property_List (which leaves out the identity and itself).
enum class Selection { All, Required, Optional, PropertyList };
void SelectProperties(const BacnetObject& object, Selection which, std::vector<uint32_t>& out);

// Bits of Protocol_Services_Supported this device sets.
std::span<const unsigned> SupportedServiceBits();

} // namespace stavik
