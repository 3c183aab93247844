// One stack call that writes a pass's property values.
#pragma once

#include <vector>

#include "engine/gateway/gateway_parts.h"

// Writes every value with one stavik_object_write_properties_ex call; when a
// property appears twice, the later write wins.  The result is the call's.
int WritePropertyBatch(const std::vector<PropertyWrite>& writes);
