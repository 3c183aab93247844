// What the stack reports back: property changes and device changes.
#pragma once

#include <atomic>
#include <cstdint>

#include "stavik.h"

// Process-wide: 1 once the stack reported a change, 0 after each objects save.
std::atomic<uint32_t>& DeviceChangedFlag();

// Callback 61: a reported change marks the device changed unless it is the
// present value; a forwarded one, and a change of Out_Of_Service, is queued
// for the write-back pass.
void OnPropertyChanged(const int32_t* reference, uint8_t reported, const BACnetData* value, int32_t status,
                       void* reserved, uint8_t forward);
// Callbacks 69 and 70.
void OnDeviceChanged();

// Registers both with the running stack.
void RegisterDeviceCallbacks();
