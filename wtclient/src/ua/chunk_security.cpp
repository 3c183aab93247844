/*
 * Pads, signs and encrypts message chunks in their own buffer, and undoes this on arrival.
 * Symmetric chunks use AES-CBC with HMAC-SHA256; OPN chunks are encrypted with the receiver's RSA
 * key and signed with the sender's. Securing runs in the order padding, size field, signature,
 * encryption, because the signature covers both the padding and the final size. Opening decrypts,
 * verifies, strips the padding and only then rewrites the size. The secure functions report
 * failure as false, the open functions by throwing DecodeError.
 */
#include "ua/chunk_security.h"

#include <algorithm>
#include <cstring>

#include "ua/binary_codec.h"
#include "ua/chunks.h"

namespace wt::ua {

namespace {
// RSA keys above 2048 bits need a second padding size byte.
constexpr size_t kExtraPaddingKeyBytes = 256;

// The size field sits at offset 4, after the four bytes of message and chunk type. The chunk must
// hold at least 8 bytes.
void PatchSize(std::span<uint8_t> chunk, size_t size) {
    auto v = static_cast<uint32_t>(size);
    std::memcpy(chunk.data() + 4, &v, 4);
}

// Appends count padding bytes and the size byte(s).
void AppendPadding(std::vector<uint8_t>& chunk, size_t count, bool extra) {
    // The size byte has the same value as the padding bytes, so count + 1 equal bytes are written.
    // A count of 300 (0x012C) gives 301 bytes of 0x2C and then the high byte 0x01.
    auto low = static_cast<uint8_t>(count & 0xFF);
    chunk.insert(chunk.end(), count + 1, low);
    if (extra)
        chunk.push_back(static_cast<uint8_t>(count >> 8));
}

// Removes the padding that ends at end (exclusive); returns the new end.
size_t StripPadding(std::span<const uint8_t> chunk, size_t bodyStart, size_t end, bool extra) {
    size_t sizeBytes = extra ? 2 : 1;
    // Makes sure the size bytes lie behind the sequence header before they are read, and keeps the
    // subtractions below from wrapping.
    if (end < bodyStart + sizeBytes)
        throw DecodeError("secured chunk too short for padding");
    size_t count = chunk[end - sizeBytes];
    if (extra)
        count |= static_cast<size_t>(chunk[end - 1]) << 8;
    // The count comes from the message, so it is checked before start is computed; padding may not
    // reach into the sequence header.
    if (end - bodyStart < count + sizeBytes)
        throw DecodeError("padding longer than the chunk");
    size_t start = end - sizeBytes - count;
    auto low = static_cast<uint8_t>(count & 0xFF);
    for (size_t i = start; i < end - sizeBytes; ++i)
        if (chunk[i] != low)
            throw DecodeError("bad padding");
    return start;
}

// Bytes missing to the next full block: length 61 with block 16 gives 3, and the outer modulo
// turns a full 16 into 0 for length 64. block must not be 0.
size_t PaddingFor(size_t length, size_t block) { return (block - length % block) % block; }
} // namespace

size_t MaxSymmetricChunkBody(size_t chunkSize, MessageSecurityMode mode) {
    size_t fixed = kSymmetricSecurityHeaderEnd + kSequenceHeaderSize + kSymmetricSignatureSize;
    // Also keeps the subtractions below from wrapping: past this point at least one body byte fits
    // in either case.
    if (chunkSize <= fixed + kAesBlockSize)
        return 0;
    if (mode != MessageSecurityMode::SignAndEncrypt)
        return chunkSize - fixed;
    // Only whole AES blocks can be used, and one byte goes to the padding size. A chunkSize of
    // 8192 leaves 8176 encrypted bytes; less 8 for the sequence header, 32 for the signature and 1
    // for the size byte, the body may have 8135.
    size_t encrypted = (chunkSize - kSymmetricSecurityHeaderEnd) / kAesBlockSize * kAesBlockSize;
    return encrypted - kSequenceHeaderSize - kSymmetricSignatureSize - 1;
}

bool SecureSymmetricChunk(std::vector<uint8_t>& chunk, MessageSecurityMode mode, const SymmetricKeys& keys) {
    if (mode == MessageSecurityMode::None)
        return true;
    if (chunk.size() < kSymmetricSecurityHeaderEnd + kSequenceHeaderSize)
        return false;
    bool encrypt = mode == MessageSecurityMode::SignAndEncrypt;
    if (encrypt) {
        // Length of the encrypted part before padding: sequence header, body, size byte and
        // signature. A 44 byte chunk gives 28 + 1 + 32 = 61, so 3 padding bytes are needed and 64
        // bytes get encrypted.
        size_t plain = chunk.size() - kSymmetricSecurityHeaderEnd + 1 + kSymmetricSignatureSize;
        AppendPadding(chunk, PaddingFor(plain, kAesBlockSize), false);
    }
    // The MAC covers the header, so the size must already include the signature. CBC keeps the
    // length, so encryption does not change it again.
    PatchSize(chunk, chunk.size() + kSymmetricSignatureSize);
    auto mac = HmacSha256(keys.signing, chunk);
    chunk.insert(chunk.end(), mac.begin(), mac.end());
    return !encrypt || AesCbcEncrypt(keys, std::span(chunk).subspan(kSymmetricSecurityHeaderEnd));
}

size_t OpenSymmetricChunk(std::span<uint8_t> chunk, MessageSecurityMode mode, const SymmetricKeys& keys) {
    if (mode == MessageSecurityMode::None)
        return chunk.size();
    size_t bodyStart = kSymmetricSecurityHeaderEnd + kSequenceHeaderSize;
    if (chunk.size() < bodyStart + kSymmetricSignatureSize)
        throw DecodeError("secured chunk too short");
    bool encrypt = mode == MessageSecurityMode::SignAndEncrypt;
    // Decryption works on the caller's buffer, so its content is changed even when a later check
    // throws.
    if (encrypt && !AesCbcDecrypt(keys, chunk.subspan(kSymmetricSecurityHeaderEnd)))
        throw DecodeError("chunk cannot be decrypted");
    size_t signedEnd = chunk.size() - kSymmetricSignatureSize;
    // Verified before the padding is looked at, and with the size field as received, since the MAC
    // was made over it.
    if (!VerifyHmacSha256(keys.signing, chunk.first(signedEnd), chunk.subspan(signedEnd)))
        throw DecodeError("chunk signature invalid");
    size_t end = encrypt ? StripPadding(chunk, bodyStart, signedEnd, false) : signedEnd;
    // The span keeps its length and still holds padding and signature behind end, so callers must
    // go by the returned length.
    PatchSize(chunk, end);
    return end;
}

void PutAsymmetricSecurityHeader(std::vector<uint8_t>& chunk, uint32_t channelId, const std::string& policyUri,
                                 std::span<const uint8_t> senderCertificate,
                                 std::span<const uint8_t> receiverThumbprint) {
    Writer w(chunk);
    w.bytes("OPNF", 4);
    w.u32(0); // size, patched when secured
    w.u32(channelId);
    w.string(policyUri);
    auto byteString = [&](std::span<const uint8_t> b) {
        // An absent certificate or thumbprint is written as null (-1), not as a string of length
        // 0.
        if (b.empty())
            return w.nullString();
        w.i32(static_cast<int32_t>(b.size()));
        w.bytes(b.data(), b.size());
    };
    byteString(senderCertificate);
    byteString(receiverThumbprint);
}

AsymmetricSecurityHeader DecodeAsymmetricSecurityHeader(std::span<const uint8_t> chunk) {
    Reader r(chunk);
    r.skip(kChunkHeaderSize + 4); // header, channel id
    AsymmetricSecurityHeader h;
    h.policyUri = r.string();
    h.senderCertificate = r.string();
    h.receiverThumbprint = r.string();
    // Total length less what is unread gives the offset where the encrypted part starts. A header
    // cut short has already thrown in the reader.
    h.end = chunk.size() - r.rest().size();
    return h;
}

bool SecureAsymmetricChunk(std::vector<uint8_t>& chunk, size_t securityHeaderEnd, const RsaKey& localPrivate,
                           const RsaKey& remotePublic) {
    // A key no longer than the OAEP overhead would make plainBlockSize zero or wrap around, and
    // PaddingFor divides by it.
    if (!localPrivate || !remotePublic || remotePublic.sizeBytes() <= kOaepSha1Overhead ||
        chunk.size() < securityHeaderEnd + kSequenceHeaderSize)
        return false;
    size_t signatureSize = localPrivate.sizeBytes();
    // The key that encrypts decides on the second size byte, not the one that signs;
    // OpenAsymmetricChunk therefore asks localPrivate, the other half of the same pair.
    bool extra = remotePublic.sizeBytes() > kExtraPaddingKeyBytes;
    size_t plain = chunk.size() - securityHeaderEnd + 1 + (extra ? 1 : 0) + signatureSize;
    // With 2048 bit keys a block takes 256 - 42 = 214 plain bytes. For 132 bytes of sequence
    // header and body, plain is 132 + 1 + 256 = 389, and 39 padding bytes fill two blocks of 428.
    AppendPadding(chunk, PaddingFor(plain, remotePublic.plainBlockSize()), extra);
    size_t plainSize = chunk.size() - securityHeaderEnd + signatureSize;
    // RSA output is longer than its input, so the size is worked out ahead: the signature has to
    // cover the size of the encrypted chunk. In the example above, 428 plain bytes become 512.
    PatchSize(chunk, securityHeaderEnd + RsaOaepCipherSize(remotePublic, plainSize));
    auto signature = RsaSha256Sign(localPrivate, chunk);
    // From here on a failure leaves the chunk padded and with a changed size field, so it cannot
    // be secured again.
    if (!signature || signature->size() != signatureSize)
        return false;
    chunk.insert(chunk.end(), signature->begin(), signature->end());
    auto cipher = RsaOaepEncrypt(remotePublic, std::span(chunk).subspan(securityHeaderEnd));
    if (!cipher)
        return false;
    chunk.resize(securityHeaderEnd);
    chunk.insert(chunk.end(), cipher->begin(), cipher->end());
    return true;
}

size_t OpenAsymmetricChunk(std::span<uint8_t> chunk, size_t securityHeaderEnd, const RsaKey& localPrivate,
                           const RsaKey& remotePublic) {
    if (!localPrivate || !remotePublic || securityHeaderEnd > chunk.size())
        throw DecodeError("asymmetric keys missing");
    auto plain = RsaOaepDecrypt(localPrivate, chunk.subspan(securityHeaderEnd));
    if (!plain)
        throw DecodeError("chunk cannot be decrypted");
    // Plain text is never longer than the cipher text it came from.
    std::copy(plain->begin(), plain->end(), chunk.begin() + static_cast<ptrdiff_t>(securityHeaderEnd));
    // The plain text is shorter than the span, so every later bound is taken from end and not from
    // chunk.size().
    size_t end = securityHeaderEnd + plain->size();
    // The signature has the length of the sender's modulus, which may differ from that of the
    // local key.
    size_t signatureSize = remotePublic.sizeBytes();
    size_t bodyStart = securityHeaderEnd + kSequenceHeaderSize;
    if (end < bodyStart + signatureSize)
        throw DecodeError("secured chunk too short");
    size_t signedEnd = end - signatureSize;
    if (!RsaSha256Verify(remotePublic, chunk.first(signedEnd), chunk.subspan(signedEnd, signatureSize)))
        throw DecodeError("chunk signature invalid");
    end = StripPadding(chunk, bodyStart, signedEnd, localPrivate.sizeBytes() > kExtraPaddingKeyBytes);
    PatchSize(chunk, end);
    return end;
}

} // namespace wt::ua
