// AtomicReadFile and AtomicWriteFile (stream access) on File objects.
#pragma once

#include "services/service_context.h"

namespace stavik {

void HandleAtomicReadFile(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply);
void HandleAtomicWriteFile(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply);

} // namespace stavik
