/*
 * Turns the stack's change notices into a process-wide changed flag and into write-back entries
 * queued for the gateway. DeviceChanged reads the flag and SaveObjectsFile clears it.
 * RegisterDeviceCallbacks connects the handlers once the stack has started.
 */
#include "bacnet/device_callbacks.h"

#include "engine/gateway_queues.h"

namespace {
constexpr int32_t kOutOfService = 81;
constexpr int32_t kPresentValue = 85;
}

std::atomic<uint32_t>& DeviceChangedFlag() {
    static std::atomic<uint32_t> flag{0};
    return flag;
}

// In reference, 0 is the object type, 1 the instance, 2 the property and 5 the device instance.
// With forward 0, a change of property 85 does nothing, 81 sets the flag and is queued, and 77
// only sets the flag. With forward set, the entry is queued as Present_Value.
void OnPropertyChanged(const int32_t* reference, uint8_t reported, const BACnetData* value, int32_t status,
                       void* reserved, uint8_t forward) {
    if (!reported || !reference) return;
    if (reference[2] != kPresentValue) DeviceChangedFlag().store(1, std::memory_order_relaxed);
    // The gateway follows Out_Of_Service to stop and resume writing the object.
    if (!forward && reference[2] != kOutOfService) return;
    WriteBackEntry entry;
    entry.PropertyId = forward ? kPresentValue : kOutOfService;
    entry.DeviceInstance = reference[5];
    entry.ObjectType = reference[0];
    entry.Instance = reference[1];
    entry.Status = status;
    if (value) entry.Value = *value;  // the queue keeps its own deep copy
    PushWriteBack(entry);
}

void OnDeviceChanged() { DeviceChangedFlag().store(1, std::memory_order_relaxed); }

void RegisterDeviceCallbacks() {
    // The callback slot takes a function without parameters, so the compiler cannot check this
    // signature against the stack's.
    stavik_set_callback(STAVIK_CALLBACK_PROPERTY_CHANGED, reinterpret_cast<void (*)(void)>(&OnPropertyChanged));
    stavik_set_callback(STAVIK_CALLBACK_OBJECTS_CHANGED, &OnDeviceChanged);
    stavik_set_callback(STAVIK_CALLBACK_DEVICE_CHANGED, &OnDeviceChanged);
}
