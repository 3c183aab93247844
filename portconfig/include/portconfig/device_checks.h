// The device editor's clamping and checks, free of any window.
#pragma once

#include "portconfig/port_checks.h"

#include <cstdint>
#include <string>

struct DeviceValues {
    int32_t instance = 0;
    int32_t apduTimeout = 0;
    int32_t apduSegmentTimeout = 0;
    int32_t apduRetries = 0;
};

// Control names of the device editor.
namespace device_field {
inline constexpr const char* kName = "1220";
inline constexpr const char* kInstance = "1221";
inline constexpr const char* kApduTimeout = "1222";
inline constexpr const char* kApduRetries = "1223";
inline constexpr const char* kApduSegmentTimeout = "1224";
} // namespace device_field

inline constexpr int32_t kMaxDeviceInstance = 4194303;
inline constexpr int kMaxDeviceNameLength = 100;

// Each value clamped to its range, as the editor opens.
DeviceValues ClampDeviceValues(DeviceValues values);

// The fields as typed.
struct DeviceFields {
    std::string name, instance, apduTimeout, apduSegmentTimeout, apduRetries;
};

// The checks of OK in their order: the name's length (a beep only), then
// each number and its range.  On success *values holds the numbers.
PortCheck CheckDeviceFields(const DeviceFields& fields, DeviceValues* values);
