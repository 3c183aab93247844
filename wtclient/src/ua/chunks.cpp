/*
 * Encodes and decodes the byte layout of opc.tcp messages without doing any I/O. Encoders write a
 * header with a zero size, append the fields, then patch the size in once the length is known. On
 * the receiving side DecodeSecureChunk splits one chunk into fields and a view of its body, and
 * MessageAssembler joins such bodies until a final chunk arrives. Decoding reports bad input by
 * throwing DecodeError, while EncodeSymmetricMessage reports failure by returning an empty vector.
 */
#include "ua/chunks.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ua/chunk_security.h"

namespace wt::ua {

namespace {
// The fourth byte of name is only the terminating null; encoding and matching use the three
// letters.
struct TypeName {
    MessageType type;
    char name[4];
};
constexpr std::array<TypeName, 7> kTypeNames = {{{MessageType::Hello, "HEL"},
                                                 {MessageType::Acknowledge, "ACK"},
                                                 {MessageType::Error, "ERR"},
                                                 {MessageType::ReverseHello, "RHE"},
                                                 {MessageType::Open, "OPN"},
                                                 {MessageType::Message, "MSG"},
                                                 {MessageType::Close, "CLO"}}};

const char* NameOf(MessageType t) {
    for (const auto& n : kTypeNames)
        if (n.type == t)
            return n.name;
    return "???";
}

// Writes the eight header bytes: three letters, the chunk type and a size that stays 0 until
// PatchSize runs.
void PutHeader(Writer& w, MessageType t, char chunkType) {
    w.bytes(NameOf(t), 3);
    w.u8(static_cast<uint8_t>(chunkType));
    w.u32(0); // size, patched
}

// Call this after the chunk's last byte is written, because the size is whatever out holds from
// chunkStart on, header included. The field sits 4 bytes into the chunk, after the letters and the
// chunk type.
void PatchSize(std::vector<uint8_t>& out, size_t chunkStart) {
    auto size = static_cast<uint32_t>(out.size() - chunkStart);
    std::memcpy(out.data() + chunkStart + 4, &size, 4);
}

// Comes to 24 bytes, so an unsecured chunk of 8192 bytes carries at most 8168 bytes of body.
constexpr size_t kSymmetricOverhead = kChunkHeaderSize + 4 /*channel*/ + 4 /*token*/ + 8 /*sequence*/;
} // namespace

// Reads only the first 8 bytes, so a caller can check a header before it has the rest of the
// chunk.
ChunkHeader DecodeChunkHeader(std::span<const uint8_t> header, uint32_t maxChunkSize) {
    if (header.size() < kChunkHeaderSize)
        throw DecodeError("chunk header truncated");
    ChunkHeader h{};
    bool known = false;
    for (const auto& n : kTypeNames)
        if (std::memcmp(header.data(), n.name, 3) == 0) {
            h.type = n.type;
            known = true;
        }
    if (!known)
        throw DecodeError("unknown message type");
    h.chunkType = static_cast<char>(header[3]);
    if (h.chunkType != 'F' && h.chunkType != 'C' && h.chunkType != 'A')
        throw DecodeError("unknown chunk type");
    std::memcpy(&h.size, header.data() + 4, 4);
    // The size counts the header itself, so a value such as 7 cannot describe a real chunk.
    if (h.size < kChunkHeaderSize || h.size > maxChunkSize)
        throw DecodeError("chunk size out of bounds");
    return h;
}

std::vector<uint8_t> EncodeHello(const TransportLimits& limits, const std::string& endpointUrl) {
    std::vector<uint8_t> out;
    Writer w(out);
    PutHeader(w, MessageType::Hello, 'F');
    w.u32(0); // protocol version
    w.u32(limits.receiveBufferSize);
    w.u32(limits.sendBufferSize);
    w.u32(limits.maxMessageSize);
    w.u32(limits.maxChunkCount);
    w.string(endpointUrl);
    PatchSize(out, 0);
    return out;
}

TransportLimits DecodeAcknowledge(Reader& r) {
    r.u32(); // protocol version
    TransportLimits l;
    l.receiveBufferSize = r.u32();
    l.sendBufferSize = r.u32();
    l.maxMessageSize = r.u32();
    l.maxChunkCount = r.u32();
    // Only the buffer sizes have a minimum. Zero for the message size or chunk count passes, since
    // it means no limit.
    if (l.receiveBufferSize < kMinChunkSize || l.sendBufferSize < kMinChunkSize)
        throw DecodeError("buffer sizes below 8192");
    return l;
}

TransportError DecodeTransportError(Reader& r) {
    TransportError e;
    e.code = r.u32();
    e.reason = r.string();
    return e;
}

// The returned body is a span, not a copy, so the chunk's bytes must outlive the result.
SecureChunk DecodeSecureChunk(std::span<const uint8_t> chunk) {
    Reader r(chunk);
    SecureChunk c{};
    // The clamp keeps a buffer longer than 32 bits can express from wrapping to a small limit.
    ChunkHeader h = DecodeChunkHeader(chunk, static_cast<uint32_t>(std::min<size_t>(chunk.size(), UINT32_MAX)));
    // The header check only rules out a size above the buffer's. With 100 bytes given and a size
    // of 90 it passes, and this line rejects the trailing 10 bytes.
    if (h.size != chunk.size())
        throw DecodeError("chunk size mismatch");
    c.type = h.type;
    c.chunkType = h.chunkType;
    r.skip(kChunkHeaderSize);
    if (h.type != MessageType::Open && h.type != MessageType::Message && h.type != MessageType::Close)
        throw DecodeError("not a secure conversation chunk");
    c.channelId = r.u32();
    // OPN names its security policy and certificates where MSG and CLO have a token id; the
    // sequence fields after that are common to both.
    if (h.type == MessageType::Open) {
        c.policyUri = r.string();
        r.string(); // sender certificate
        r.string(); // receiver thumbprint
        if (c.policyUri != kPolicyNone && c.policyUri != kPolicyBasic256Sha256)
            throw DecodeError("unsupported security policy");
    } else {
        c.tokenId = r.u32();
    }
    c.sequenceNumber = r.u32();
    c.requestId = r.u32();
    c.body = r.rest();
    return c;
}

std::vector<uint8_t> EncodeSymmetricMessage(const SymmetricHeader& h, uint32_t& seq, uint32_t requestId,
                                            std::span<const uint8_t> body, const TransportLimits& peer,
                                            MessageSecurityMode mode, const SymmetricKeys* keys) {
    bool secured = mode != MessageSecurityMode::None;
    if (secured && !keys)
        return {};
    // Raising a small or zero buffer size to 8192 keeps the subtraction below from wrapping
    // around.
    size_t maxChunk = std::max<size_t>(peer.receiveBufferSize, kMinChunkSize);
    size_t perChunk = secured ? MaxSymmetricChunkBody(maxChunk, mode) : maxChunk - kSymmetricOverhead;
    // Rounds up: with 65512 bytes per chunk, 131024 bytes make 2 chunks and 131025 make 3. An
    // empty body still needs one chunk to carry the 'F'.
    size_t chunks = body.empty() ? 1 : (body.size() + perChunk - 1) / perChunk;
    // Checked before the loop, so a message refused for its size uses up no sequence numbers.
    if ((peer.maxChunkCount && chunks > peer.maxChunkCount) ||
        (peer.maxMessageSize && body.size() > peer.maxMessageSize))
        return {};
    std::vector<uint8_t> out, piece;
    out.reserve(body.size() + chunks * (kSymmetricOverhead + (secured ? kSymmetricSignatureSize + kAesBlockSize : 0)));
    size_t offset = 0;
    for (size_t i = 0; i < chunks; ++i) {
        // Secured chunks are laid out apart, then signed and encrypted.
        std::vector<uint8_t>& target = secured ? piece : out;
        if (secured)
            piece.clear();
        Writer w(target);
        // Zero for a secured chunk, which has piece to itself; otherwise the end of the chunks
        // already in out.
        size_t start = target.size();
        size_t n = std::min(perChunk, body.size() - offset);
        PutHeader(w, h.type, i + 1 == chunks ? 'F' : 'C');
        w.u32(h.channelId);
        w.u32(h.tokenId);
        w.u32(seq++);
        w.u32(requestId);
        w.bytes(body.data() + offset, n);
        offset += n;
        PatchSize(target, start);
        if (secured) {
            if (!SecureSymmetricChunk(piece, mode, *keys))
                return {};
            out.insert(out.end(), piece.begin(), piece.end());
        }
    }
    return out;
}

// Builds a single OPN chunk for policy None, hence the null certificate and thumbprint; the body
// is not split.
std::vector<uint8_t> EncodeOpenMessage(uint32_t channelId, uint32_t& seq, uint32_t requestId,
                                       std::span<const uint8_t> body) {
    std::vector<uint8_t> out;
    Writer w(out);
    PutHeader(w, MessageType::Open, 'F');
    w.u32(channelId);
    w.string(kPolicyNone);
    w.nullString(); // sender certificate
    w.nullString(); // receiver thumbprint
    w.u32(seq++);
    w.u32(requestId);
    w.bytes(body.data(), body.size());
    PatchSize(out, 0);
    return out;
}

// done_ starts out true, so the first chunk begins a message. The old body is cleared only when
// the next message begins, so message() stays readable after a true result.
bool MessageAssembler::add(const SecureChunk& chunk) {
    if (done_) {
        body_.clear();
        chunks_ = 0;
        requestId_ = chunk.requestId;
        type_ = chunk.type;
        done_ = false;
    } else if (chunk.requestId != requestId_ || chunk.type != type_) {
        throw DecodeError("chunks of different messages interleaved");
    }
    if (chunk.chunkType == 'A') {
        done_ = true;
        Reader r(chunk.body);
        TransportError e = DecodeTransportError(r);
        throw DecodeError("message aborted by server: " + e.reason);
    }
    // With a limit of 3 the fourth chunk throws. Setting done_ first lets the next chunk start a
    // new message.
    if (++chunks_ > limits_.maxChunkCount && limits_.maxChunkCount) {
        done_ = true;
        throw DecodeError("too many chunks");
    }
    // Tested before the insert, so body_ never grows past the limit.
    if (limits_.maxMessageSize && body_.size() + chunk.body.size() > limits_.maxMessageSize) {
        done_ = true;
        throw DecodeError("message too large");
    }
    body_.insert(body_.end(), chunk.body.begin(), chunk.body.end());
    if (chunk.chunkType == 'F') {
        done_ = true;
        return true;
    }
    return false;
}

} // namespace wt::ua
