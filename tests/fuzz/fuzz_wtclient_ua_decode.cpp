// Bytes from a server through the client's decoding: chunk headers, secure
// conversation chunks, message assembly under small limits, and the body of
// every response type.
#include <cstddef>
#include <cstdint>

#include "ua/message_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wt::ua::TransportLimits limits;
    limits.receiveBufferSize = 8192;
    limits.maxMessageSize = 65536;
    limits.maxChunkCount = 16;
    try {
        wt::ua::DecodeMessageStream({data, size}, limits);
    } catch (const wt::ua::DecodeError&) {
    }
    return 0;
}
