// Numbers of the BACnet protocol used by the application side.
#pragma once

#include <cstdint>

namespace stavik {

namespace pdu {
// In BACnet the PDU type travels in the upper four bits of the first APDU octet, so a value must
// be shifted left by 4 when placed there: kComplexAck (3) becomes 0x30.
constexpr uint8_t kConfirmedRequest = 0;
constexpr uint8_t kUnconfirmedRequest = 1;
constexpr uint8_t kSimpleAck = 2;
constexpr uint8_t kComplexAck = 3;
constexpr uint8_t kSegmentAck = 4;
constexpr uint8_t kError = 5;
constexpr uint8_t kReject = 6;
constexpr uint8_t kAbort = 7;
} // namespace pdu

namespace service {
// confirmed
constexpr uint8_t kConfirmedCovNotification = 1;
// Confirmed and unconfirmed services are numbered separately, so a number means nothing without
// the PDU type. 7 is kAtomicWriteFile in a confirmed request but kWhoHas in an unconfirmed one.
constexpr uint8_t kSubscribeCov = 5;
constexpr uint8_t kAtomicReadFile = 6;
constexpr uint8_t kAtomicWriteFile = 7;
constexpr uint8_t kReadProperty = 12;
constexpr uint8_t kReadPropertyMultiple = 14;
constexpr uint8_t kWriteProperty = 15;
constexpr uint8_t kWritePropertyMultiple = 16;
constexpr uint8_t kDeviceCommunicationControl = 17;
constexpr uint8_t kReinitializeDevice = 20;
constexpr uint8_t kSubscribeCovProperty = 28;
// unconfirmed
constexpr uint8_t kIAm = 0;
constexpr uint8_t kIHave = 1;
constexpr uint8_t kUnconfirmedCovNotification = 2;
constexpr uint8_t kTimeSynchronization = 6;
constexpr uint8_t kWhoHas = 7;
constexpr uint8_t kWhoIs = 8;
constexpr uint8_t kUtcTimeSynchronization = 9;
} // namespace service

// Bits of Protocol_Services_Supported.
namespace service_bit {
// Bit positions are not service numbers and no single offset converts them. Unconfirmed services
// mostly sit 26 higher (kWhoIs 8 becomes 34), but kUtcTimeSynchronization goes from 9 to 36, and
// the confirmed kSubscribeCovProperty from 28 to 38. Use these constants rather than computing a
// bit.
constexpr unsigned kConfirmedCovNotification = 1, kSubscribeCov = 5, kAtomicReadFile = 6, kAtomicWriteFile = 7,
                   kReadProperty = 12, kReadPropertyMultiple = 14, kWriteProperty = 15,
                   kWritePropertyMultiple = 16, kDeviceCommunicationControl = 17, kReinitializeDevice = 20,
                   kIAm = 26, kIHave = 27, kUnconfirmedCovNotification = 28, kTimeSynchronization = 32,
                   kWhoHas = 33, kWhoIs = 34, kUtcTimeSynchronization = 36, kSubscribeCovProperty = 38;
// A length, not a bit: valid positions are 0 to 40.
constexpr unsigned kCount = 41;
} // namespace service_bit

namespace object_type {
// An object identifier has 10 bits for the type, above 22 bits of instance. kDevice with instance
// 1 packs to 0x02000001.
constexpr uint32_t kAnalogInput = 0, kAnalogOutput = 1, kAnalogValue = 2, kBinaryInput = 3, kBinaryOutput = 4,
                   kBinaryValue = 5, kDevice = 8, kFile = 10;
// Also a length: 60 bits cover types 0 to 59.
constexpr uint32_t kSupportedBitCount = 60;
} // namespace object_type

namespace prop {
// kAll, kRequired and kOptional name groups of properties in a ReadPropertyMultiple request and
// are not properties with a value. Numbers above 255, such as kPropertyList, do not fit in a
// uint8_t, hence the wider type.
constexpr uint32_t kActiveText = 4, kAll = 8, kApduSegmentTimeout = 10, kApduTimeout = 11,
                   kApplicationSoftwareVersion = 12, kArchive = 13, kCovIncrement = 22,
                   kDaylightSavingsStatus = 24, kDescription = 28, kDeviceAddressBinding = 30, kEventState = 36,
                   kFileAccessMethod = 41, kFileSize = 42, kFileType = 43, kFirmwareRevision = 44,
                   kInactiveText = 46, kLocalDate = 56, kLocalTime = 57, kLocation = 58,
                   kMaxApduLengthAccepted = 62, kModelName = 70, kModificationDate = 71,
                   kNumberOfApduRetries = 73, kObjectIdentifier = 75, kObjectList = 76, kObjectName = 77,
                   kObjectType = 79, kOptional = 80, kOutOfService = 81, kPolarity = 84, kPresentValue = 85,
                   kPriorityArray = 87, kProtocolObjectTypesSupported = 96, kProtocolServicesSupported = 97,
                   kProtocolVersion = 98, kReadOnly = 99, kReliability = 103, kRelinquishDefault = 104,
                   kRequired = 105, kSegmentationSupported = 107, kStatusFlags = 111, kSystemStatus = 112,
                   kUnits = 117, kUtcOffset = 119, kVendorIdentifier = 120, kVendorName = 121,
                   kProtocolRevision = 139, kActiveCovSubscriptions = 152, kDatabaseRevision = 155,
                   kMaxSegmentsAccepted = 167, kStructuredObjectList = 209, kPropertyList = 371,
                   // the stack's own: devices hosted by this one
                   kHostedDevices = 1004;
} // namespace prop

// The class is sent together with a code from error_code; neither is a complete BACnet error
// alone.
enum class ErrorClass : uint8_t { Device = 0, Object = 1, Property = 2, Resources = 3, Security = 4, Services = 5 };

namespace error_code {
constexpr uint8_t kOther = 0, kFileAccessDenied = 5, kInconsistentParameters = 7, kInvalidDataType = 9,
                  kInvalidFileAccessMethod = 10, kInvalidFileStartPosition = 11, kMissingRequiredParameter = 16,
                  kPasswordFailure = 26, kServiceRequestDenied = 29, kUnknownObject = 31,
                  kUnknownProperty = 32, kValueOutOfRange = 37, kWriteAccessDenied = 40,
                  kCharacterSetNotSupported = 41, kInvalidArrayIndex = 42, kCovSubscriptionFailed = 43, kNotCovProperty = 44,
                  kOptionalFunctionalityNotSupported = 45, kDuplicateName = 48, kPropertyIsNotAnArray = 50;
} // namespace error_code

// Carries the class and code as one value, so that they cannot be separated on the way to an error
// reply.
struct PropertyError {
    ErrorClass errorClass;
    uint8_t code;
    // Both members must match: the same code under another class compares unequal.
    bool operator==(const PropertyError&) const = default;
};

namespace reject_reason {
// Reject reasons, abort reasons and error codes are separate number spaces even where names agree:
// kMissingRequiredParameter is 5 here but 16 in error_code.
constexpr uint8_t kOther = 0, kBufferOverflow = 1, kInconsistentParameters = 2, kInvalidParameterDataType = 3,
                  kInvalidTag = 4, kMissingRequiredParameter = 5, kParameterOutOfRange = 6,
                  kTooManyArguments = 7, kUndefinedEnumeration = 8, kUnrecognizedService = 9;
} // namespace reject_reason

namespace abort_reason {
// Value 4 means kSegmentationNotSupported here and kInvalidTag in reject_reason, so the PDU type
// decides which table applies.
constexpr uint8_t kOther = 0, kBufferOverflow = 1, kInvalidApduInThisState = 2, kSegmentationNotSupported = 4,
                  kWindowSizeOutOfRange = 7, kOutOfResources = 9, kTsmTimeout = 10, kApduTooLong = 11;
} // namespace abort_reason

// BACnet/IP limits of this device.
constexpr uint16_t kMaxApduIp = 1476;
// The largest value that 22 bits hold, 0x3FFFFF.
constexpr uint32_t kMaxInstance = 4194303;
// Equal to kMaxInstance, so a check against that upper limit lets the wildcard through. Code that
// needs one particular instance must compare with this value separately.
constexpr uint32_t kWildcardInstance = 4194303;

} // namespace stavik
