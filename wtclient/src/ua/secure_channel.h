// One opc.tcp connection with a secure channel (SecurityPolicy None):
// handshake, framing of outgoing messages and assembly of incoming ones.
// send() may be called from any thread; receive() from one reader only.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ua/chunks.h"
#include "ua/endpoint_url.h"
#include "ua/tcp_socket.h"

namespace wt::ua {

struct InboundMessage {
    MessageType type;
    uint32_t requestId = 0;
    std::vector<uint8_t> body;
};

class SecureChannel {
public:
    explicit SecureChannel(const TransportLimits& limits) : limits_(limits), assembler_(limits) {}

    // TCP connect and Hello/Acknowledge; empty on success, else the reason.
    std::string connect(const EndpointUrl& endpoint, const std::string& url, int timeoutMs);
    // Open/Message/Close; false when the connection is gone or the message
    // exceeds the server's limits.
    bool send(MessageType type, uint32_t requestId, std::span<const uint8_t> body);
    // Next complete message; false (with reason) on close or bad input.
    bool receive(InboundMessage& out, std::string& reason);

    void setToken(uint32_t channelId, uint32_t tokenId);
    uint32_t channelId() const { return channelId_; }
    // Wakes a blocked receive(); the connection is unusable afterwards.
    void shutdown() { socket_.shutdown(); }

private:
    TransportLimits limits_;     // ours
    TransportLimits peerLimits_; // the server's
    TcpSocket socket_;
    MessageAssembler assembler_;
    std::vector<uint8_t> chunk_;
    std::mutex sendMutex_;
    uint32_t channelId_ = 0;
    uint32_t tokenId_ = 0;
    uint32_t sequence_ = 1;
};

} // namespace wt::ua
