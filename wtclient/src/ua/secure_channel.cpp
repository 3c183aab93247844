#include "ua/secure_channel.h"

#include <algorithm>

namespace wt::ua {

std::string SecureChannel::connect(const EndpointUrl& endpoint, const std::string& url, int timeoutMs) {
    std::string err = socket_.connect(endpoint.host, endpoint.port, timeoutMs);
    if (!err.empty())
        return err;
    std::vector<uint8_t> hello = EncodeHello(limits_, url);
    if (!socket_.sendAll(hello.data(), hello.size()))
        return "connection closed while sending Hello";
    uint8_t header[kChunkHeaderSize];
    if (!socket_.receiveExact(header, sizeof header))
        return "connection closed before Acknowledge";
    try {
        ChunkHeader h = DecodeChunkHeader(header, limits_.receiveBufferSize);
        std::vector<uint8_t> body(h.size - kChunkHeaderSize);
        if (!socket_.receiveExact(body.data(), body.size()))
            return "connection closed in Acknowledge";
        Reader r(body);
        if (h.type == MessageType::Error) {
            TransportError e = DecodeTransportError(r);
            return "server refused the connection: " + e.reason;
        }
        if (h.type != MessageType::Acknowledge)
            return "expected Acknowledge";
        peerLimits_ = DecodeAcknowledge(r);
    } catch (const DecodeError& e) {
        return std::string("bad Acknowledge: ") + e.what();
    }
    return {};
}

void SecureChannel::setToken(uint32_t channelId, uint32_t tokenId) {
    std::lock_guard lock(sendMutex_);
    channelId_ = channelId;
    tokenId_ = tokenId;
}

bool SecureChannel::send(MessageType type, uint32_t requestId, std::span<const uint8_t> body) {
    std::lock_guard lock(sendMutex_);
    std::vector<uint8_t> bytes;
    if (type == MessageType::Open) {
        if (body.size() + 128 > std::max<uint32_t>(peerLimits_.receiveBufferSize, kMinChunkSize))
            return false;
        bytes = EncodeOpenMessage(channelId_, sequence_, requestId, body);
    } else {
        bytes = EncodeSymmetricMessage({type, channelId_, tokenId_}, sequence_, requestId, body, peerLimits_);
        if (bytes.empty())
            return false;
    }
    if (sequence_ > UINT32_MAX - 1024)
        sequence_ = 1;
    return socket_.sendAll(bytes.data(), bytes.size());
}

bool SecureChannel::receive(InboundMessage& out, std::string& reason) {
    for (;;) {
        uint8_t header[kChunkHeaderSize];
        if (!socket_.receiveExact(header, sizeof header)) {
            reason = "connection closed";
            return false;
        }
        try {
            ChunkHeader h = DecodeChunkHeader(header, limits_.receiveBufferSize);
            chunk_.resize(h.size);
            std::copy(header, header + kChunkHeaderSize, chunk_.begin());
            if (!socket_.receiveExact(chunk_.data() + kChunkHeaderSize, h.size - kChunkHeaderSize)) {
                reason = "connection closed";
                return false;
            }
            if (h.type == MessageType::Error) {
                Reader r(std::span<const uint8_t>(chunk_).subspan(kChunkHeaderSize));
                TransportError e = DecodeTransportError(r);
                reason = "server error: " + e.reason;
                return false;
            }
            SecureChunk c = DecodeSecureChunk(chunk_);
            if (channelId_ != 0 && c.channelId != channelId_)
                throw DecodeError("message for another channel");
            if (assembler_.add(c)) {
                out.type = assembler_.type();
                out.requestId = assembler_.requestId();
                out.body.swap(assembler_.message());
                return true;
            }
        } catch (const DecodeError& e) {
            reason = e.what();
            return false;
        }
    }
}

} // namespace wt::ua
