// DeviceCommunicationControl, ReinitializeDevice, TimeSynchronization and
// UTCTimeSynchronization.
#pragma once

#include "services/service_context.h"

namespace stavik {

// Longest password of DeviceCommunicationControl and ReinitializeDevice.
constexpr size_t kMaxPasswordLength = 20;

void HandleDeviceCommunicationControl(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply);
void HandleReinitializeDevice(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply);
void HandleTimeSynchronization(ServiceContext& ctx, std::span<const uint8_t> request);
void HandleUtcTimeSynchronization(ServiceContext& ctx, std::span<const uint8_t> request);

// Reinitialized states of ReinitializeDevice.
enum ReinitializedState : uint32_t {
    kColdStart = 0, kWarmStart = 1, kStartBackup = 2, kEndBackup = 3, kStartRestore = 4, kEndRestore = 5,
    kAbortRestore = 6, kActivateChanges = 7
};

} // namespace stavik
