// ReadProperty and ReadPropertyMultiple.
#pragma once

#include "services/service_context.h"

namespace stavik {

void HandleReadProperty(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply);
void HandleReadPropertyMultiple(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply);

// Reject for a request the reader could not decode.
void RejectMalformed(const codec::Reader& r, ServiceReply& reply);

} // namespace stavik
