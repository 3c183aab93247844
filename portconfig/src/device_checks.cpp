/*
 * Validates or clamps the device settings against one table of ranges. Each row ties a text field
 * to its message, its numeric member and its limits through member pointers, so both functions
 * apply the same limits. Checking takes the name first, then the rows in table order, and stops at
 * the first failure.
 */
#include "portconfig/device_checks.h"

#include "portconfig/dialog_numbers.h"

#include <algorithm>

namespace {

struct DeviceNumber {
    const char* field;
    const char* text;
    const std::string DeviceFields::*value;
    int32_t DeviceValues::*out;
    int32_t low, high;
};

constexpr DeviceNumber kNumbers[] = {
    {device_field::kInstance, "The Device ID (Instance) you have selected is invalid. ", &DeviceFields::instance,
     &DeviceValues::instance, 0, kMaxDeviceInstance},
    {device_field::kApduTimeout, "The APDU Timeout you have selected is invalid. ", &DeviceFields::apduTimeout,
     &DeviceValues::apduTimeout, 300, 30000},
    {device_field::kApduSegmentTimeout, "The APDU Segment Timeout you have selected is invalid. ",
     &DeviceFields::apduSegmentTimeout, &DeviceValues::apduSegmentTimeout, 300, 30000},
    {device_field::kApduRetries, "The APDU retries you have selected is invalid. ", &DeviceFields::apduRetries,
     &DeviceValues::apduRetries, 0, 5},
};

} // namespace

// Out-of-range numbers move to the nearest limit: an APDU timeout of 100 becomes 300 and 9 retries
// become 5.
DeviceValues ClampDeviceValues(DeviceValues values) {
    for (const DeviceNumber& n : kNumbers)
        values.*n.out = std::clamp(values.*n.out, n.low, n.high);
    return values;
}

PortCheck CheckDeviceFields(const DeviceFields& fields, DeviceValues* values) {
    if (TextLength(fields.name) > static_cast<size_t>(kMaxDeviceNameLength))
        return PortCheck{false, device_field::kName, "The device name is longer than 100 characters.",
                         kValidationCaption, false};
    DeviceValues parsed;
    for (const DeviceNumber& n : kNumbers) {
        const auto value = ParseSignedDecimal(fields.*n.value);
        // The empty result is tested first, because the comparisons dereference it.
        if (!value || *value < n.low || *value > n.high)
            return PortCheck{false, n.field, RangeMessage(n.text, n.low, n.high), kValidationCaption, true};
        parsed.*n.out = *value;
    }
    // Reached after every row has passed, so a failure leaves the caller's values untouched; null
    // asks for the check alone.
    if (values)
        *values = parsed;
    return {};
}
