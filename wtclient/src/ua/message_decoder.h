// Decodes raw bytes from a server the way the client reads them: chunk
// headers, secure conversation chunks, message assembly, the response
// header and the body of every response type the client knows.
#pragma once

#include <cstddef>
#include <span>

#include "ua/chunks.h"

namespace wt::ua {

// Number of complete messages decoded; throws DecodeError at the first bad one.
size_t DecodeMessageStream(std::span<const uint8_t> bytes, const TransportLimits& limits);

// Decodes one assembled message body (encoding NodeId, response header,
// body); false when the type is unknown.
bool DecodeResponseBody(std::span<const uint8_t> body);

} // namespace wt::ua
