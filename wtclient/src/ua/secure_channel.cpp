/*
 * Runs an opc.tcp connection from Hello to assembled messages. connect() agrees on the transport
 * limits, setSecurity() fixes mode and certificates before the first Open, and setToken() installs
 * the ids and symmetric keys of a token. send() encodes and writes a message under sendMutex_,
 * while receive() reads chunk by chunk, unprotects each one on a secured channel and feeds the
 * assembler until a message is complete. Both directions use the token state, so receive keys are
 * looked up under the same mutex.
 */
#include "ua/secure_channel.h"

#include <algorithm>
#include <cstring>

namespace wt::ua {

std::string SecureChannel::connect(const EndpointUrl& endpoint, const std::string& url, int timeoutMs) {
    std::string err = socket_.connect(endpoint.host, endpoint.port, timeoutMs);
    if (!err.empty())
        return err;
    std::vector<uint8_t> hello = EncodeHello(limits_, url);
    if (!socket_.sendAll(hello.data(), hello.size()))
        return "connection closed while sending Hello";
    socket_.setReceiveTimeout(timeoutMs);
    const std::string noAck = "no Acknowledge within " + std::to_string(timeoutMs) + " ms";
    uint8_t header[kChunkHeaderSize];
    if (!socket_.receiveExact(header, sizeof header))
        return socket_.timedOut() ? noAck : "connection closed before Acknowledge";
    try {
        ChunkHeader h = DecodeChunkHeader(header, limits_.receiveBufferSize);
        // The size in the header counts the header itself, so an Acknowledge of 28 bytes has a
        // body of 20.
        std::vector<uint8_t> body(h.size - kChunkHeaderSize);
        if (!socket_.receiveExact(body.data(), body.size()))
            return socket_.timedOut() ? noAck : "connection closed in Acknowledge";
        // The timeout is meant for the handshake. receive() reports a failed read as a closed
        // connection, so a timeout left in force would end a quiet one.
        socket_.setReceiveTimeout(0);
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

namespace {
std::span<const uint8_t> BytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
// The current token and the one before it, whose replies may still be on their way after a
// renewal.
constexpr size_t kKeptTokens = 2;
} // namespace

bool SecureChannel::setSecurity(ChannelSecurity security) {
    // Takes no lock, so it must be done before other threads use the channel. On false security_
    // keeps its former contents.
    if (security.mode != MessageSecurityMode::None) {
        serverKey_ = RsaKey::FromCertificate(BytesOf(security.serverCertificate));
        if (!serverKey_ || !security.localKey)
            return false;
        serverThumbprint_ = CertificateThumbprint(BytesOf(security.serverCertificate));
        localThumbprint_ = CertificateThumbprint(BytesOf(security.localCertificate));
    }
    security_ = std::move(security);
    return true;
}

const char* SecureChannel::policyUri() const {
    return security_.mode == MessageSecurityMode::None ? kPolicyNone : kPolicyBasic256Sha256;
}

void SecureChannel::setToken(uint32_t channelId, uint32_t tokenId, std::span<const uint8_t> clientNonce,
                             std::span<const uint8_t> serverNonce) {
    // Under the send lock, so that a message does not mix the ids and keys of two tokens.
    std::lock_guard lock(sendMutex_);
    channelId_ = channelId;
    tokenId_ = tokenId;
    if (security_.mode == MessageSecurityMode::None)
        return;
    // Each side's keys are derived with the other side's nonce as the secret and its own as the
    // seed, hence the swapped arguments for the two directions.
    sendKeys_ = DeriveSymmetricKeys(serverNonce, clientNonce);
    receiveKeys_[tokenId] = DeriveSymmetricKeys(clientNonce, serverNonce);
    // The map is sorted by token id, so its first entry is the oldest: when 7 joins 5 and 6, 5 is
    // dropped.
    while (receiveKeys_.size() > kKeptTokens)
        receiveKeys_.erase(receiveKeys_.begin()); // token ids grow
}

size_t SecureChannel::openChunk(MessageType type, std::span<uint8_t> chunk) {
    if (type == MessageType::Open) {
        AsymmetricSecurityHeader h = DecodeAsymmetricSecurityHeader(chunk);
        if (h.policyUri != kPolicyBasic256Sha256)
            throw DecodeError("server answered with another security policy");
        // The chunk is opened with the key of the configured certificate, so a reply that names
        // another one is turned down before decryption.
        if (h.senderCertificate != security_.serverCertificate)
            throw DecodeError("server certificate differs from the endpoint's");
        // The lengths are compared first; memcmp could otherwise read past a shorter thumbprint.
        if (h.receiverThumbprint.size() != localThumbprint_.size() ||
            std::memcmp(h.receiverThumbprint.data(), localThumbprint_.data(), localThumbprint_.size()) != 0)
            throw DecodeError("reply is not meant for our certificate");
        return OpenAsymmetricChunk(chunk, h.end, security_.localKey, serverKey_);
    }
    Reader r(chunk);
    // Passes the chunk header and the 4-byte channel id, which receive() compares later; the token
    // id follows.
    r.skip(kChunkHeaderSize + 4);
    uint32_t token = r.u32();
    SymmetricKeys keys;
    {
        std::lock_guard lock(sendMutex_);
        auto it = receiveKeys_.find(token);
        if (it == receiveKeys_.end())
            throw DecodeError("message under an unknown security token");
        // A copy, so that decryption runs without the lock and setToken() may erase the entry
        // meanwhile.
        keys = it->second;
    }
    return OpenSymmetricChunk(chunk, security_.mode, keys);
}

bool SecureChannel::send(MessageType type, uint32_t requestId, std::span<const uint8_t> body) {
    // Held until the bytes are written: messages from several threads do not interleave, and
    // sequence numbers go out in the order they were taken.
    std::lock_guard lock(sendMutex_);
    std::vector<uint8_t> bytes;
    if (type == MessageType::Open) {
        // An Open has to fit into one chunk. 128 bytes are set aside for what surrounds the body;
        // on a secured channel the final size is tested again below.
        if (body.size() + 128 > std::max<uint32_t>(peerLimits_.receiveBufferSize, kMinChunkSize))
            return false;
        if (security_.mode == MessageSecurityMode::None) {
            bytes = EncodeOpenMessage(channelId_, sequence_, requestId, body);
        } else {
            PutAsymmetricSecurityHeader(bytes, channelId_, kPolicyBasic256Sha256, BytesOf(security_.localCertificate),
                                        serverThumbprint_);
            size_t headerEnd = bytes.size();
            Writer w(bytes);
            // The sequence header goes behind headerEnd, because it is encrypted together with the
            // body.
            w.u32(sequence_++);
            w.u32(requestId);
            w.bytes(body.data(), body.size());
            if (!SecureAsymmetricChunk(bytes, headerEnd, security_.localKey, serverKey_) ||
                bytes.size() > std::max<uint32_t>(peerLimits_.receiveBufferSize, kMinChunkSize))
                return false;
        }
    } else {
        bytes = EncodeSymmetricMessage({type, channelId_, tokenId_}, sequence_, requestId, body, peerLimits_,
                                       security_.mode, &sendKeys_);
        if (bytes.empty())
            return false;
    }
    // Restarts the numbering shortly before it would overflow. The test comes after encoding, so
    // the jump falls between two messages.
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
            // An Error message carries no security header, so it must be handled before
            // openChunk() looks for one.
            if (h.type == MessageType::Error) {
                Reader r(std::span<const uint8_t>(chunk_).subspan(kChunkHeaderSize));
                TransportError e = DecodeTransportError(r);
                reason = "server error: " + e.reason;
                return false;
            }
            std::span<uint8_t> plain(chunk_);
            // Narrowed to the plain length, so that padding and signature do not reach
            // DecodeSecureChunk.
            if (security_.mode != MessageSecurityMode::None)
                plain = plain.first(openChunk(h.type, plain));
            SecureChunk c = DecodeSecureChunk(plain);
            if (h.type == MessageType::Open && c.policyUri != policyUri())
                throw DecodeError("server answered with another security policy");
            // The id is 0 until the first setToken(), which lets the first Open reply bring the id
            // the server assigned.
            if (channelId_ != 0 && c.channelId != channelId_)
                throw DecodeError("message for another channel");
            if (assembler_.add(c)) {
                out.type = assembler_.type();
                out.requestId = assembler_.requestId();
                // Hands the body over without a copy; the assembler gets the caller's old buffer
                // in exchange.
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
