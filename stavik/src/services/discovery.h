// Who-Is / I-Am and Who-Has / I-Have.
#pragma once

#include "services/service_context.h"

namespace stavik {

void HandleWhoIs(ServiceContext& ctx, std::span<const uint8_t> request);
void HandleWhoHas(ServiceContext& ctx, std::span<const uint8_t> request);
void EncodeIAm(const ObjectDatabase& db, std::vector<uint8_t>& out);

} // namespace stavik
