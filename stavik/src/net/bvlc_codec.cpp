/*
 * Converts BACnet/IP datagrams to and from BvlcFrame values and lists of table entries. Decoding
 * checks the four-byte header first, then the payload shape that the function code calls for, and
 * returns spans into the caller's datagram, so that buffer must outlive the frame. Table payloads
 * stay raw until a second pass splits them into entries. Each encoder starts a FrameWriter over
 * the caller's buffer, appends its fields and ends with finish(), which gives 0 if any write did
 * not fit. Nothing is kept between calls.
 */
#include "net/bvlc_codec.h"

#include <cstdio>

#include "net/byte_io.h"

namespace stavik::net {

std::string toString(const BipAddress& a) {
    // The longest text, four three-digit octets and a five-digit port, takes 21 characters plus
    // the terminator, so 32 bytes cannot truncate it.
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a.ip >> 24, (a.ip >> 16) & 0xFF, (a.ip >> 8) & 0xFF,
                  a.ip & 0xFF, a.port);
    return text;
}

void toMac(const BipAddress& a, uint8_t out[6]) {
    out[0] = static_cast<uint8_t>(a.ip >> 24);
    out[1] = static_cast<uint8_t>(a.ip >> 16);
    out[2] = static_cast<uint8_t>(a.ip >> 8);
    out[3] = static_cast<uint8_t>(a.ip);
    out[4] = static_cast<uint8_t>(a.port >> 8);
    out[5] = static_cast<uint8_t>(a.port);
}

BipAddress fromMac(const uint8_t mac[6]) {
    // The octets are widened before the shift because a plain uint8_t promotes to signed int,
    // where 128 << 24 does not fit. The port is high byte first: BA C0 gives 47808.
    return {uint32_t(mac[0]) << 24 | uint32_t(mac[1]) << 16 | uint32_t(mac[2]) << 8 | mac[3],
            static_cast<uint16_t>(mac[4] << 8 | mac[5])};
}

namespace {
// Reads six bytes, address before port. A short payload gives zeros here and clears r.ok(), so the
// caller must test ok() before using the result.
BipAddress readAddress(ByteReader& r) {
    BipAddress a;
    a.ip = r.u32();
    a.port = r.u16();
    return a;
}
void writeAddress(ByteWriter& w, const BipAddress& a) {
    w.u32(a.ip);
    w.u16(a.port);
}

// Indexed directly by function code, so the order must follow the BvlcFunction values from 0x00 to
// 0x0C.
constexpr const char* kFunctionNames[] = {
    "Result",
    "Write-BDT",
    "Read-BDT",
    "Read-BDT-Ack",
    "Forwarded-NPDU",
    "Register-Foreign-Device",
    "Read-FDT",
    "Read-FDT-Ack",
    "Delete-FDT-Entry",
    "Distribute-Broadcast-To-Network",
    "Original-Unicast-NPDU",
    "Original-Broadcast-NPDU",
    "Secure-BVLL",
};

// Starts a frame; finish() patches the length.
struct FrameWriter {
    ByteWriter w;
    FrameWriter(std::span<uint8_t> out, BvlcFunction f) : w(out) {
        w.u8(kBvlcType);
        w.u8(static_cast<uint8_t>(f));
        // Holds the place of the length at offsets 2 and 3, as the total is known only after the
        // payload has been appended.
        w.u16(0);
    }
    size_t finish() {
        // The length field has 16 bits and counts the header too, so a larger frame could not be
        // described. A Register-Foreign-Device frame has 4 + 2 bytes and gets 00 06.
        if (!w.ok() || w.size() > 0xFFFF)
            return 0;
        w.patchU16(2, static_cast<uint16_t>(w.size()));
        return w.size();
    }
};
} // namespace

const char* functionName(uint8_t function) {
    return function < std::size(kFunctionNames) ? kFunctionNames[function] : "unknown";
}

const char* toString(BvlcError e) {
    switch (e) {
    case BvlcError::None: return "none";
    case BvlcError::TooShort: return "shorter than a BVLC header";
    case BvlcError::BadType: return "not a BACnet/IP frame";
    case BvlcError::LengthMismatch: return "BVLC length does not match the datagram";
    case BvlcError::BadFunction: return "unknown BVLC function";
    case BvlcError::BadPayload: return "malformed BVLC payload";
    }
    return "?";
}

std::optional<BvlcFrame> decodeBvlc(std::span<const uint8_t> datagram, BvlcError* error) {
    auto fail = [&](BvlcError e) -> std::optional<BvlcFrame> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    // Type, function and length take exactly four bytes, so the three header reads below cannot
    // fail after this check.
    if (datagram.size() < 4)
        return fail(BvlcError::TooShort);
    ByteReader r(datagram);
    if (r.u8() != kBvlcType)
        return fail(BvlcError::BadType);
    BvlcFrame f;
    f.function = r.u8();
    const uint16_t length = r.u16();
    // The field must equal the datagram size exactly, header included, so both cut-off frames and
    // trailing bytes are refused. A header of 81 0A 00 08 needs an 8-byte datagram.
    if (length != datagram.size())
        return fail(BvlcError::LengthMismatch);
    switch (static_cast<BvlcFunction>(f.function)) {
    case BvlcFunction::Result:
        f.resultCode = r.u16();
        // Both tests are needed: ok() catches a payload shorter than two bytes, remaining() one
        // that is longer.
        if (!r.ok() || r.remaining() != 0)
            return fail(BvlcError::BadPayload);
        break;
    case BvlcFunction::WriteBdt:
    case BvlcFunction::ReadBdtAck:
    case BvlcFunction::ReadFdtAck: // both 10 bytes an entry
        // An empty table passes, since 0 % 10 is 0, while 25 bytes are refused.
        if (r.remaining() % 10 != 0)
            return fail(BvlcError::BadPayload);
        f.table = r.rest();
        break;
    case BvlcFunction::ReadBdt:
    case BvlcFunction::ReadFdt:
        if (r.remaining() != 0)
            return fail(BvlcError::BadPayload);
        break;
    case BvlcFunction::ForwardedNpdu:
        f.originalSource = readAddress(r);
        // At least one NPDU byte must follow the six address bytes, which makes 11 bytes the
        // shortest accepted frame.
        if (!r.ok() || r.remaining() == 0)
            return fail(BvlcError::BadPayload);
        f.npdu = r.rest();
        break;
    case BvlcFunction::RegisterForeignDevice:
        f.ttl = r.u16();
        if (!r.ok() || r.remaining() != 0)
            return fail(BvlcError::BadPayload);
        break;
    case BvlcFunction::DeleteFdtEntry:
        f.deleteAddress = readAddress(r);
        if (!r.ok() || r.remaining() != 0)
            return fail(BvlcError::BadPayload);
        break;
    case BvlcFunction::DistributeBroadcastToNetwork:
    case BvlcFunction::OriginalUnicastNpdu:
    case BvlcFunction::OriginalBroadcastNpdu:
        if (r.remaining() == 0)
            return fail(BvlcError::BadPayload);
        f.npdu = r.rest();
        break;
    // SecureBvll also lands here, so its frames are refused even though functionName() has a name
    // for them.
    default:
        return fail(BvlcError::BadFunction);
    }
    // Success overwrites the caller's error too, so a value left from an earlier call does not
    // linger.
    if (error)
        *error = BvlcError::None;
    return f;
}

std::vector<BdtEntry> decodeBdtEntries(std::span<const uint8_t> table) {
    std::vector<BdtEntry> out;
    ByteReader r(table);
    // An entry is 6 bytes of address and 4 of mask. Looping only while a whole entry is left means
    // the reads cannot fail; a partial tail is ignored, so 25 bytes give two entries.
    while (r.remaining() >= 10) {
        BdtEntry e;
        e.address = readAddress(r);
        e.mask = r.u32();
        out.push_back(e);
    }
    return out;
}

std::vector<FdtEntryWire> decodeFdtEntries(std::span<const uint8_t> table) {
    std::vector<FdtEntryWire> out;
    ByteReader r(table);
    // The same 10-byte step as for BDT entries, but the last four bytes are two 16-bit times
    // instead of a mask.
    while (r.remaining() >= 10) {
        FdtEntryWire e;
        e.address = readAddress(r);
        e.ttl = r.u16();
        e.remaining = r.u16();
        out.push_back(e);
    }
    return out;
}

// Writes the function code as given and the NPDU straight after the header. Forwarded-NPDU needs
// the source address in between, hence its own encoder.
size_t encodeNpduFrame(std::span<uint8_t> out, BvlcFunction function, std::span<const uint8_t> npdu) {
    FrameWriter f(out, function);
    f.w.bytes(npdu);
    return f.finish();
}

size_t encodeForwardedNpdu(std::span<uint8_t> out, const BipAddress& source, std::span<const uint8_t> npdu) {
    FrameWriter f(out, BvlcFunction::ForwardedNpdu);
    writeAddress(f.w, source);
    f.w.bytes(npdu);
    return f.finish();
}

size_t encodeResult(std::span<uint8_t> out, uint16_t code) {
    FrameWriter f(out, BvlcFunction::Result);
    f.w.u16(code);
    return f.finish();
}

size_t encodeRegisterForeignDevice(std::span<uint8_t> out, uint16_t ttl) {
    FrameWriter f(out, BvlcFunction::RegisterForeignDevice);
    f.w.u16(ttl);
    return f.finish();
}

size_t encodeDeleteFdtEntry(std::span<uint8_t> out, const BipAddress& address) {
    FrameWriter f(out, BvlcFunction::DeleteFdtEntry);
    writeAddress(f.w, address);
    return f.finish();
}

size_t encodeEmpty(std::span<uint8_t> out, BvlcFunction function) {
    FrameWriter f(out, function);
    return f.finish();
}

// Write-BDT and Read-BDT-Ack share this layout, so the caller names the function. Two entries make
// 4 + 20 = 24 bytes. If an entry does not fit, the result is 0 but out may already hold part of
// the frame.
size_t encodeBdt(std::span<uint8_t> out, BvlcFunction function, std::span<const BdtEntry> entries) {
    FrameWriter f(out, function);
    for (const auto& e : entries) {
        writeAddress(f.w, e.address);
        f.w.u32(e.mask);
    }
    return f.finish();
}

size_t encodeFdtAck(std::span<uint8_t> out, std::span<const FdtEntryWire> entries) {
    FrameWriter f(out, BvlcFunction::ReadFdtAck);
    for (const auto& e : entries) {
        writeAddress(f.w, e.address);
        f.w.u16(e.ttl);
        f.w.u16(e.remaining);
    }
    return f.finish();
}

} // namespace stavik::net
