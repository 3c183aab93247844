// Status codes the client acts on.
#pragma once

#include <cstdint>

namespace wt::ua {

enum : uint32_t {
    kGood = 0,
    kGoodLocalOverride = 0x00960000,
    kUncertain = 0x40000000,
    kUncertainLastUsableValue = 0x40900000,
    kUncertainSensorNotAccurate = 0x40930000,
    kUncertainEngineeringUnitsExceeded = 0x40940000,
    kUncertainSubNormal = 0x40950000,
    kBad = 0x80000000,
    kBadCommunicationError = 0x80050000,
    kBadDecodingError = 0x80070000,
    kBadTimeout = 0x800A0000,
    kBadShutdown = 0x800C0000,
    kBadServerHalted = 0x800E0000,
    kBadTooManyOperations = 0x80100000,
    kBadSessionIdInvalid = 0x80250000,
    kBadSessionClosed = 0x80260000,
    kBadSubscriptionIdInvalid = 0x80280000,
    kBadRequestCancelledByClient = 0x802C0000,
    kBadWaitingForInitialData = 0x80320000,
    kBadNodeIdUnknown = 0x80340000,
    kBadAttributeIdInvalid = 0x80350000,
    kBadMonitoredItemFilterUnsupported = 0x80440000,
    kBadFilterNotAllowed = 0x80450000,
    kBadTypeMismatch = 0x80740000,
    kBadTooManyPublishRequests = 0x80780000,
    kBadNoSubscription = 0x80790000,
    kBadSecureChannelClosed = 0x80860000,
    kBadConfigurationError = 0x80890000,
    kBadNotConnected = 0x808A0000,
    kBadDeviceFailure = 0x808B0000,
    kBadSensorFailure = 0x808C0000,
    kBadOutOfService = 0x808D0000,
    kBadDeadbandFilterInvalid = 0x808E0000,
    kBadUnknownResponse = 0x80090000,
    kBadTooManyMonitoredItems = 0x80DB0000,
};

// Code without the info bits (the lower 16).
inline uint32_t StatusBase(uint32_t s) { return s & 0xFFFF0000u; }

// The client's own status for a request whose connection went away, or that
// a stop ended: the loss is logged once where it is noticed, and a stop not
// at all, not again by every request they ended.
inline bool IsEndedByClient(uint32_t s) {
    return StatusBase(s) == kBadCommunicationError || StatusBase(s) == kBadRequestCancelledByClient;
}

} // namespace wt::ua
