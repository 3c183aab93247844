// Registry values of the local device, with their defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace device_settings {

// The name is joined directly to kProgramRegistryKey, so that constant has to bring the separator
// itself.
inline std::string ValuePath(const char* name) { return std::string(kProgramRegistryKey) + name; }

inline constexpr const char* kLogging = "logging";
inline constexpr const char* kLogFileName = "LogFileName";
inline constexpr const char* kObjectsFileName = "ObjectsFileName";
inline constexpr const char* kDeviceFileName = "DeviceFileName";
inline constexpr const char* kDeviceId = "DeviceID";
// ApplyDeviceDefaults puts these three into the Device record's property block, with 2000, 2000
// and 3 as fallbacks.
inline constexpr const char* kApduTimeout = "apdu_timeout";
inline constexpr const char* kApduSegmentTimeout = "apdu_segment_timeout";
inline constexpr const char* kApduRetries = "apdu_retries";
inline constexpr const char* kObjectName = "ObjectName";
// Password of DeviceCommunicationControl and ReinitializeDevice from the network; never logged or shown.
inline constexpr const char* kDevicePassword = "DevicePassword";
// Only quoted in the log text of ApplyDevicePassword; whether a password is accepted is decided by
// the result of stavik_set_password, so changing this number alone changes no limit.
inline constexpr size_t kMaxDevicePassword = 20;

inline constexpr const char* kDefaultObjectName = "Halvorn OPC Client";
// Object name that ApplyDefaults gives to the internal objects file object.
inline constexpr const char* kInternalObjectsName = "Internal Objects";

// Reads without saving: a fallback returned here is not written back to the registry.
inline uint32_t ReadDword(const char* name, uint32_t fallback) { return RegistryDword(ValuePath(name), fallback).get(); }

inline std::string ReadString(const char* name, const std::string& fallback) {
    return RegistryString(ValuePath(name), fallback).get();
}

// 0, or the registry's error code.
inline int32_t WriteString(const char* name, const std::string& value) {
    RegistryString setting(ValuePath(name), "");
    setting.set(value);
    return setting.save();
}

// The fallback only constructs the setting; the number saved is value. Gives the result of save(),
// as WriteString does.
inline int32_t WriteDword(const char* name, uint32_t value, uint32_t fallback) {
    RegistryDword setting(ValuePath(name), fallback);
    setting.set(value);
    return setting.save();
}

}  // namespace device_settings
