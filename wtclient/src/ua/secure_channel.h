// One opc.tcp connection with a secure channel (SecurityPolicy None or
// Basic256Sha256): handshake, framing, signing and encryption of outgoing
// messages, checking and assembly of incoming ones.
// send() may be called from any thread; receive() from one reader only.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ua/chunk_security.h"
#include "ua/chunks.h"
#include "ua/endpoint_url.h"
#include "ua/tcp_socket.h"

namespace wt::ua {

struct InboundMessage {
    MessageType type;
    uint32_t requestId = 0;
    std::vector<uint8_t> body;
};

// Basic256Sha256 parameters; mode None leaves the channel unsecured.
struct ChannelSecurity {
    MessageSecurityMode mode = MessageSecurityMode::None;
    std::string localCertificate; // DER
    RsaKey localKey;
    std::string serverCertificate; // DER, from the endpoint description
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

    // Before the first Open; false when the server certificate is unusable.
    bool setSecurity(ChannelSecurity security);
    MessageSecurityMode mode() const { return security_.mode; }
    const char* policyUri() const;
    // A new token; on a secured channel the nonces derive its keys.  Replies
    // under the previous token are still accepted.
    void setToken(uint32_t channelId, uint32_t tokenId, std::span<const uint8_t> clientNonce = {},
                  std::span<const uint8_t> serverNonce = {});
    uint32_t channelId() const { return channelId_; }
    // Wakes a blocked receive(); the connection is unusable afterwards.
    void shutdown() { socket_.shutdown(); }

private:
    // Checks and decrypts a secured chunk in place; returns its plain length.
    size_t openChunk(MessageType type, std::span<uint8_t> chunk);

    TransportLimits limits_;     // ours
    TransportLimits peerLimits_; // the server's
    TcpSocket socket_;
    MessageAssembler assembler_;
    std::vector<uint8_t> chunk_;
    std::mutex sendMutex_;
    uint32_t channelId_ = 0;
    uint32_t tokenId_ = 0;
    uint32_t sequence_ = 1;
    ChannelSecurity security_;
    RsaKey serverKey_;
    std::array<uint8_t, kThumbprintSize> serverThumbprint_{}, localThumbprint_{};
    SymmetricKeys sendKeys_;
    std::map<uint32_t, SymmetricKeys> receiveKeys_; // by token id, guarded by sendMutex_
};

} // namespace wt::ua
