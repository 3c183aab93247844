/*
 * Walks a byte stream chunk by chunk, joins secure chunks into messages and runs the decoder that
 * fits each message's type. The decoded values are dropped: what counts is whether decoding throws
 * and how many messages came through.
 */
#include "ua/message_decoder.h"

#include <array>

#include "ua/services.h"

namespace wt::ua {

namespace {
struct ResponseDecoder {
    uint32_t encodingId;
    void (*decode)(Reader&);
};

// The array size must match the number of entries: a larger one would leave entries with a null
// decode pointer. The empty decoders stand for responses from which nothing is read after the
// header.
const std::array<ResponseDecoder, 17> kResponses = {{
    {kServiceFault, [](Reader&) {}},
    {kOpenSecureChannelResponse, [](Reader& r) { DecodeOpenSecureChannelResponse(r); }},
    {kFindServersResponse, [](Reader& r) { DecodeFindServersResponse(r); }},
    {kGetEndpointsResponse, [](Reader& r) { DecodeGetEndpointsResponse(r); }},
    {kCreateSessionResponse, [](Reader& r) { DecodeCreateSessionResponse(r); }},
    {kActivateSessionResponse, [](Reader& r) { DecodeActivateSessionResponse(r); }},
    {kCloseSessionResponse, [](Reader&) {}},
    {kBrowseResponse, [](Reader& r) { DecodeBrowseResponse(r); }},
    {kBrowseNextResponse, [](Reader& r) { DecodeBrowseResponse(r); }},
    {kTranslateBrowsePathsResponse, [](Reader& r) { DecodeTranslateBrowsePathsResponse(r); }},
    {kReadResponse, [](Reader& r) { DecodeReadResponse(r); }},
    {kWriteResponse, [](Reader& r) { DecodeStatusResults(r); }},
    {kCreateSubscriptionResponse, [](Reader& r) { DecodeCreateSubscriptionResponse(r); }},
    {kCreateMonitoredItemsResponse, [](Reader& r) { DecodeCreateMonitoredItemsResponse(r); }},
    {kDeleteMonitoredItemsResponse, [](Reader& r) { DecodeStatusResults(r); }},
    {kDeleteSubscriptionsResponse, [](Reader& r) { DecodeStatusResults(r); }},
    {kPublishResponse, [](Reader& r) { DecodePublishResponse(r); }},
}};
} // namespace

bool DecodeResponseBody(std::span<const uint8_t> body) {
    Reader r(body);
    NodeId type = DecodeNodeId(r);
    // Read before the type is looked up, since the header comes ahead of the body in every
    // response, known or not.
    DecodeResponseHeader(r);
    for (const auto& d : kResponses)
        if (type == NodeId::Numeric(0, d.encodingId)) {
            d.decode(r);
            return true;
        }
    return false;
}

size_t DecodeMessageStream(std::span<const uint8_t> bytes, const TransportLimits& limits) {
    // One assembler serves the whole stream, as it holds the chunks of a message until its last
    // one arrives.
    MessageAssembler assembler(limits);
    size_t messages = 0;
    while (bytes.size() >= kChunkHeaderSize) {
        ChunkHeader h = DecodeChunkHeader(bytes, limits.receiveBufferSize);
        // Must come before first() and subspan(), which are undefined past the end of the span.
        if (h.size > bytes.size())
            throw DecodeError("chunk truncated");
        auto chunk = bytes.first(h.size);
        bytes = bytes.subspan(h.size);
        // These two bypass the assembler: their body follows the chunk header directly, and each
        // is a message by itself.
        if (h.type == MessageType::Acknowledge || h.type == MessageType::Error) {
            Reader r(chunk.subspan(kChunkHeaderSize));
            if (h.type == MessageType::Acknowledge)
                DecodeAcknowledge(r);
            else
                DecodeTransportError(r);
            messages++;
            continue;
        }
        if (assembler.add(DecodeSecureChunk(chunk))) {
            // The result is ignored, so a message of unknown type still counts.
            DecodeResponseBody(assembler.message());
            messages++;
        }
    }
    return messages;
}

} // namespace wt::ua
