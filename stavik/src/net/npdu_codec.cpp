/*
 * Converts network layer headers between octets and Npdu, and renders them as text for the trace.
 * decodeNpdu reads version, control octet, destination, source, hop count and message type in that
 * order and checks the addresses on the way; encodeNpdu writes the same order back. The decoded
 * payload is a view into the caller's octets, so they must outlive the Npdu. Nothing is kept
 * between calls: the decoder fails with nullopt and an NpduError, the encoder with 0.
 */
#include "net/npdu_codec.h"

#include <cstdio>

#include "net/byte_io.h"

namespace stavik::net {

namespace {
constexpr uint8_t kCtlNetworkMessage = 0x80;
constexpr uint8_t kCtlDestination = 0x20;
constexpr uint8_t kCtlSource = 0x08;
constexpr uint8_t kCtlExpectingReply = 0x04;

// Fails in two ways that the caller tells apart by r.ok(): the octets ran out, or the length octet
// exceeds kMaxMacLen while the reader is still good. The length is checked before the copy because
// mac has room for kMaxMacLen octets only.
bool readAddress(ByteReader& r, NpciAddress& a) {
    a.net = r.u16();
    a.len = r.u8();
    if (!r.ok() || a.len > kMaxMacLen)
        return false;
    auto mac = r.take(a.len);
    for (size_t i = 0; i < mac.size(); ++i)
        a.mac[i] = mac[i];
    return r.ok();
}

void writeAddress(ByteWriter& w, const NpciAddress& a) {
    w.u16(a.net);
    w.u8(a.len);
    w.bytes(std::span<const uint8_t>(a.mac.data(), std::min<size_t>(a.len, kMaxMacLen)));
}

struct MessageName {
    uint8_t type;
    const char* name;
};
constexpr MessageName kMessageNames[] = {
    {0x00, "Who-Is-Router-To-Network"},
    {0x01, "I-Am-Router-To-Network"},
    {0x02, "I-Could-Be-Router-To-Network"},
    {0x03, "Reject-Message-To-Network"},
    {0x04, "Router-Busy-To-Network"},
    {0x05, "Router-Available-To-Network"},
    {0x06, "Initialize-Routing-Table"},
    {0x07, "Initialize-Routing-Table-Ack"},
    {0x08, "Establish-Connection-To-Network"},
    {0x09, "Disconnect-Connection-To-Network"},
    {0x12, "What-Is-Network-Number"},
    {0x13, "Network-Number-Is"},
};

// Network in decimal, station in hex: network 5 with the one-octet station 0x0A gives 5:0A, and
// length 0, a broadcast on that network, gives 5:*.
std::string addressText(const NpciAddress& a) {
    std::string s = std::to_string(a.net) + ":";
    if (a.len == 0)
        return s + "*";
    char hex[4];
    for (uint8_t i = 0; i < a.len && i < kMaxMacLen; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", a.mac[i]);
        s += hex;
    }
    return s;
}
} // namespace

const char* toString(NpduError e) {
    switch (e) {
    case NpduError::None: return "none";
    case NpduError::Truncated: return "NPDU truncated";
    case NpduError::BadVersion: return "unknown NPDU version";
    case NpduError::BadAddress: return "invalid NPCI address";
    case NpduError::Empty: return "NPDU without APDU";
    }
    return "?";
}

// Types from 0x80 up are not in the table and share one text; a lower type without an entry, such
// as 0x0A, is reported as unknown.
const char* networkMessageName(uint8_t type) {
    for (const auto& m : kMessageNames)
        if (m.type == type)
            return m.name;
    return type >= 0x80 ? "vendor network message" : "unknown network message";
}

std::optional<Npdu> decodeNpdu(std::span<const uint8_t> bytes, NpduError* error) {
    auto fail = [&](NpduError e) -> std::optional<Npdu> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    ByteReader r(bytes);
    const uint8_t version = r.u8();
    const uint8_t control = r.u8();
    // Both octets are read before the version is judged, so a single octet is Truncated whatever
    // its value.
    if (!r.ok())
        return fail(NpduError::Truncated);
    if (version != kNpduVersion)
        return fail(NpduError::BadVersion);
    Npdu n;
    // Control 0x24, for example, means a destination is present, a reply is expected and the
    // priority is 0. Bits 0x40 and 0x10 have no meaning here and are ignored.
    n.networkMessage = control & kCtlNetworkMessage;
    n.expectingReply = control & kCtlExpectingReply;
    n.priority = control & 0x03;
    n.hasDestination = control & kCtlDestination;
    n.hasSource = control & kCtlSource;
    if (n.hasDestination && !readAddress(r, n.destination))
        return fail(r.ok() ? NpduError::BadAddress : NpduError::Truncated);
    // A destination network is never 0; a source network is neither 0 nor global,
    // and a source station is never a broadcast.
    if (n.hasDestination && n.destination.net == 0)
        return fail(NpduError::BadAddress);
    if (n.hasSource) {
        if (!readAddress(r, n.source))
            return fail(r.ok() ? NpduError::BadAddress : NpduError::Truncated);
        if (n.source.net == 0 || n.source.net == kGlobalNetwork || n.source.len == 0)
            return fail(NpduError::BadAddress);
    }
    // The hop count exists only with a destination but follows the source address; read any
    // earlier, it would swallow the first octet of the source network.
    if (n.hasDestination) {
        n.hopCount = r.u8();
        if (!r.ok())
            return fail(NpduError::Truncated);
    }
    if (n.networkMessage) {
        n.messageType = r.u8();
        if (n.messageType >= 0x80)
            n.vendorId = r.u16();
        if (!r.ok())
            return fail(NpduError::Truncated);
    } else if (r.remaining() == 0) {
        // Only an APDU must have content; a network message may end after its type, or after the
        // vendor id.
        return fail(NpduError::Empty);
    }
    n.payload = r.rest();
    if (error)
        *error = NpduError::None;
    return n;
}

// Must stay in step with encodeNpdu. An APDU with a 6-octet destination takes 2 + 3 + 6 + 1 = 12
// octets, the last one being the hop count; a 1-octet source adds 3 + 1 for 16.
size_t npciSize(const Npdu& n) {
    size_t size = 2;
    if (n.hasDestination)
        size += 3 + n.destination.len + 1;
    if (n.hasSource)
        size += 3 + n.source.len;
    if (n.networkMessage)
        size += n.messageType >= 0x80 ? 3 : 1;
    return size;
}

size_t encodeNpdu(std::span<uint8_t> out, const Npdu& n) {
    ByteWriter w(out);
    w.u8(kNpduVersion);
    uint8_t control = n.priority & 0x03;
    if (n.networkMessage)
        control |= kCtlNetworkMessage;
    if (n.hasDestination)
        control |= kCtlDestination;
    if (n.hasSource)
        control |= kCtlSource;
    if (n.expectingReply)
        control |= kCtlExpectingReply;
    w.u8(control);
    if (n.hasDestination)
        writeAddress(w, n.destination);
    if (n.hasSource)
        writeAddress(w, n.source);
    if (n.hasDestination)
        w.u8(n.hopCount);
    if (n.networkMessage) {
        w.u8(n.messageType);
        if (n.messageType >= 0x80)
            w.u16(n.vendorId);
    }
    w.bytes(n.payload);
    // Room is checked once for the whole NPDU, so out may be partly written when the result is 0.
    // A real size is at least 2, so 0 is unambiguous.
    return w.ok() ? w.size() : 0;
}

std::string describe(const Npdu& n) {
    std::string s;
    if (n.hasSource)
        s += "snet " + addressText(n.source) + " ";
    if (n.hasDestination)
        s += "dnet " + addressText(n.destination) + " hop " + std::to_string(n.hopCount) + " ";
    if (n.networkMessage) {
        s += networkMessageName(n.messageType);
    } else {
        s += "APDU " + std::to_string(n.payload.size()) + " bytes";
        // An Npdu that did not come from decodeNpdu may have no payload, hence the check before
        // payload[0]. The upper four bits of that octet are the PDU type: 0x30 prints as type 3.
        if (!n.payload.empty()) {
            char pdu[16];
            std::snprintf(pdu, sizeof pdu, " type %u", n.payload[0] >> 4);
            s += pdu;
        }
    }
    if (n.expectingReply)
        s += " expecting reply";
    if (n.priority)
        s += " prio " + std::to_string(n.priority);
    return s;
}

} // namespace stavik::net
