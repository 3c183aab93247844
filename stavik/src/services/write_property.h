// WriteProperty and WritePropertyMultiple.
#pragma once

#include "services/service_context.h"

namespace stavik {

void HandleWriteProperty(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply);
// A decoding fault rejects the request before the first write; a failed write stops the later
// ones.
void HandleWritePropertyMultiple(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply);

} // namespace stavik
