// opc.tcp framing: Hello/Acknowledge/Error and secure conversation chunks
// (the chunk layout; chunk_security.h signs and encrypts), as pure encode/decode over bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ua/binary_codec.h"

namespace wt::ua {

constexpr size_t kChunkHeaderSize = 8;
constexpr size_t kMinChunkSize = 8192;
constexpr char kPolicyNone[] = "http://opcfoundation.org/UA/SecurityPolicy#None";

enum class MessageSecurityMode : int32_t { None = 1, Sign = 2, SignAndEncrypt = 3 };
struct SymmetricKeys;

enum class MessageType : uint8_t { Hello, Acknowledge, Error, ReverseHello, Open, Message, Close };

struct TransportLimits {
    uint32_t receiveBufferSize = 65536;
    uint32_t sendBufferSize = 65536;
    uint32_t maxMessageSize = 16 * 1024 * 1024;
    uint32_t maxChunkCount = 1024;
};

struct ChunkHeader {
    MessageType type;
    char chunkType; // 'F' final, 'C' intermediate, 'A' abort
    uint32_t size;  // whole chunk including the header
};

// Throws DecodeError on an unknown type or a size outside [8, maxChunkSize].
ChunkHeader DecodeChunkHeader(std::span<const uint8_t> header, uint32_t maxChunkSize);

std::vector<uint8_t> EncodeHello(const TransportLimits& limits, const std::string& endpointUrl);
// Acknowledge body (after the header): the server's limits.
TransportLimits DecodeAcknowledge(Reader& r);
struct TransportError {
    StatusCode code = 0;
    std::string reason;
};
TransportError DecodeTransportError(Reader& r);

// One decoded secure conversation chunk (OPN, MSG or CLO).
struct SecureChunk {
    MessageType type;
    char chunkType;
    uint32_t channelId = 0;
    uint32_t tokenId = 0;        // MSG, CLO
    std::string policyUri;       // OPN
    uint32_t sequenceNumber = 0;
    uint32_t requestId = 0;
    std::span<const uint8_t> body;
};
SecureChunk DecodeSecureChunk(std::span<const uint8_t> chunk);

struct SymmetricHeader {
    MessageType type; // Message or Close
    uint32_t channelId;
    uint32_t tokenId;
};
// Splits body into chunks of at most maxChunkSize bytes; sequence numbers
// are taken from and advanced in seq.  Fails (empty) beyond maxChunkCount
// or maxMessageSize (0: no limit).  With a mode other than None each chunk
// is signed (and encrypted) with keys.
std::vector<uint8_t> EncodeSymmetricMessage(const SymmetricHeader& h, uint32_t& seq, uint32_t requestId,
                                            std::span<const uint8_t> body, const TransportLimits& peer,
                                            MessageSecurityMode mode = MessageSecurityMode::None,
                                            const SymmetricKeys* keys = nullptr);
std::vector<uint8_t> EncodeOpenMessage(uint32_t channelId, uint32_t& seq, uint32_t requestId,
                                       std::span<const uint8_t> body);

// Joins the chunks of one message, enforcing the client's limits.
class MessageAssembler {
public:
    explicit MessageAssembler(const TransportLimits& limits) : limits_(limits) {}
    // True when chunk completed a message (then message() holds its body).
    // Throws DecodeError when a limit is broken or chunks do not belong
    // together; an abort chunk throws with the server's reason.
    bool add(const SecureChunk& chunk);
    std::vector<uint8_t>& message() { return body_; }
    uint32_t requestId() const { return requestId_; }
    MessageType type() const { return type_; }

private:
    TransportLimits limits_;
    std::vector<uint8_t> body_;
    uint32_t chunks_ = 0;
    uint32_t requestId_ = 0;
    MessageType type_ = MessageType::Message;
    bool done_ = true;
};

} // namespace wt::ua
