// Signing and encryption of whole secure conversation chunks
// (Basic256Sha256).  A chunk is laid out in plain first (message header,
// security header, sequence header, body); securing adds padding and the
// signature, fixes the size field and encrypts from the sequence header on.
// Opening reverses this in place and leaves a plain chunk whose size field
// covers header to body, ready for DecodeSecureChunk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ua/asymmetric_crypto.h"
#include "ua/chunks.h"
#include "ua/symmetric_crypto.h"

namespace wt::ua {

// Message header, channel id and token id.
constexpr size_t kSymmetricSecurityHeaderEnd = 16;
constexpr size_t kSequenceHeaderSize = 8;

// Largest body that fits a symmetric chunk of chunkSize bytes.
size_t MaxSymmetricChunkBody(size_t chunkSize, MessageSecurityMode mode);
bool SecureSymmetricChunk(std::vector<uint8_t>& chunk, MessageSecurityMode mode, const SymmetricKeys& keys);
// Returns the plain length; throws DecodeError on a bad signature, length
// or padding.
size_t OpenSymmetricChunk(std::span<uint8_t> chunk, MessageSecurityMode mode, const SymmetricKeys& keys);

struct AsymmetricSecurityHeader {
    std::string policyUri;
    std::string senderCertificate;
    std::string receiverThumbprint;
    size_t end = 0; // offset of the sequence header
};
// Writes header and asymmetric security header of an OPN chunk.
void PutAsymmetricSecurityHeader(std::vector<uint8_t>& chunk, uint32_t channelId, const std::string& policyUri,
                                 std::span<const uint8_t> senderCertificate, std::span<const uint8_t> receiverThumbprint);
AsymmetricSecurityHeader DecodeAsymmetricSecurityHeader(std::span<const uint8_t> chunk);

// Signed with localPrivate, encrypted for remotePublic.
bool SecureAsymmetricChunk(std::vector<uint8_t>& chunk, size_t securityHeaderEnd, const RsaKey& localPrivate,
                           const RsaKey& remotePublic);
// Decrypted with localPrivate, verified with remotePublic; returns the
// plain length, throws DecodeError.
size_t OpenAsymmetricChunk(std::span<uint8_t> chunk, size_t securityHeaderEnd, const RsaKey& localPrivate,
                           const RsaKey& remotePublic);

} // namespace wt::ua
