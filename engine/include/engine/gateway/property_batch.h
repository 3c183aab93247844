// One stack call that writes a pass's property values.
#pragma once

#include <vector>

#include "engine/gateway/gateway_parts.h"

// Writes every value with one stavik_object_write_properties_ex call; when a
// property appears twice, the later write wins.  The result is the call's.
int WritePropertyBatch(const std::vector<PropertyWrite>& writes);
// Reads every value with one stavik_object_read_properties_ex call (the
// GatewayDevice::ReadProperties contract).
int ReadPropertyBatch(std::vector<PropertyWrite>& reads);
