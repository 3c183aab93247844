/*
 * Translates between the fixed leading octets of BACnet APDUs and a Header structure. Decode turns
 * received bytes into a Header whose payload is whatever follows the fixed part, while the writer
 * functions append the matching octets to a caller's vector and leave the service data to be added
 * after them. Two small tables, searched in both directions, convert the size and segment limits
 * to the codes carried in a confirmed request. Nothing is kept between calls.
 */
#include "app/apdu.h"

#include "codec/bacnet_enums.h"
#include "codec/tag_codec.h"

namespace stavik::apdu {

namespace {
// The index is the code on the wire. The values must stay ascending, because MaxApduCode keeps the
// last entry that fits.
constexpr uint16_t kMaxApduSizes[] = {50, 128, 206, 480, 1024, 1476};
constexpr uint8_t kMaxSegmentCounts[] = {0, 2, 4, 8, 16, 32, 64, 255};
} // namespace

// Codes 6 to 15 give 0, which makes Decode refuse the request.
uint16_t MaxApduFromCode(uint8_t code) { return code < 6 ? kMaxApduSizes[code] : 0; }

// Rounds down to a size in the table: 1000 gives code 3, which is 480. Anything below 50 also
// gives code 0.
uint8_t MaxApduCode(uint16_t octets) {
    uint8_t code = 0;
    for (uint8_t i = 0; i < 6; ++i)
        if (kMaxApduSizes[i] <= octets)
            code = i;
    return code;
}

// The mask keeps the index within the eight entries.
uint8_t MaxSegmentsFromCode(uint8_t code) { return kMaxSegmentCounts[code & 7]; }

// Rounds down as well: 10 gives code 3, for 8 segments. 0 and 1 give code 0, and 65 to 254 give
// code 6, since only 255 reaches the last entry.
uint8_t MaxSegmentsCode(uint8_t segments) {
    uint8_t code = 0;
    for (uint8_t i = 1; i < 8; ++i)
        if (kMaxSegmentCounts[i] <= segments)
            code = i;
    return code;
}

// The header is reset first and then filled step by step, so after a false return it may be partly
// set and must not be used. The payload is a view into b, whose bytes must outlive the header.
bool Decode(std::span<const uint8_t> b, Header& h) {
    h = Header{};
    if (b.empty())
        return false;
    h.type = b[0] >> 4;
    const uint8_t flags = b[0] & 0x0F;
    size_t pos = 0;
    // Counts from pos, not from the start of the buffer. pos must not exceed the size, or the
    // unsigned subtraction would wrap.
    auto need = [&](size_t n) { return b.size() - pos >= n; };
    switch (h.type) {
    case pdu::kConfirmedRequest: {
        if (!need(4))
            return false;
        h.segmented = flags & 0x08;
        h.moreFollows = flags & 0x04;
        h.segmentedResponseAccepted = flags & 0x02;
        // For example 0x65 holds segment code 6 and size code 5, so 64 segments and 1476 octets.
        h.maxSegments = MaxSegmentsFromCode((b[1] >> 4) & 7);
        h.maxApdu = MaxApduFromCode(b[1] & 0x0F);
        if (h.maxApdu == 0)
            return false;
        h.invokeId = b[2];
        pos = 3;
        if (h.segmented) {
            // A segmented request carries a sequence number and a window before the service,
            // raising the minimum from 4 octets to 6.
            if (b.size() < 6)
                return false;
            h.sequenceNumber = b[3];
            h.windowSize = b[4]; // range checked by the server: it answers an invalid one
            pos = 5;
        }
        h.service = b[pos++];
        break;
    }
    case pdu::kUnconfirmedRequest:
        if (b.size() < 2)
            return false;
        h.service = b[1];
        pos = 2;
        break;
    case pdu::kSimpleAck:
        if (b.size() < 3)
            return false;
        h.invokeId = b[1];
        h.service = b[2];
        pos = 3;
        break;
    case pdu::kComplexAck:
        h.segmented = flags & 0x08;
        h.moreFollows = flags & 0x04;
        pos = 1;
        if (!need(2))
            return false;
        h.invokeId = b[pos++];
        if (h.segmented) {
            // Room for sequence, window and service; the earlier check covered only the invoke id
            // and one more octet.
            if (!need(3))
                return false;
            h.sequenceNumber = b[pos++];
            h.windowSize = b[pos++];
            // Unlike in a confirmed request, a window outside 1 to 127 refuses the whole PDU here.
            if (h.windowSize == 0 || h.windowSize > 127)
                return false;
        }
        h.service = b[pos++];
        break;
    case pdu::kSegmentAck:
        if (b.size() < 4)
            return false;
        h.negative = flags & 0x02;
        h.fromServer = flags & 0x01;
        h.invokeId = b[1];
        h.sequenceNumber = b[2];
        h.windowSize = b[3];
        pos = 4;
        break;
    case pdu::kError:
        if (b.size() < 3)
            return false;
        h.invokeId = b[1];
        h.service = b[2];
        pos = 3;
        break;
    case pdu::kReject:
    case pdu::kAbort:
        if (b.size() < 3)
            return false;
        h.fromServer = flags & 0x01;
        h.invokeId = b[1];
        // For Reject and Abort this field holds the reason, the octet that Reject() and Abort()
        // write in third place.
        h.service = b[2];
        pos = 3;
        break;
    default:
        return false;
    }
    // The payload is empty when the PDU ends with its fixed part.
    h.payload = b.subspan(pos);
    return true;
}

void SimpleAck(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t service) {
    out.insert(out.end(), {static_cast<uint8_t>(pdu::kSimpleAck << 4), invokeId, service});
}

// sequence and window are written only when segmented is true and are otherwise ignored.
void ComplexAckHeader(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t service, bool segmented, bool moreFollows,
                      uint8_t sequence, uint8_t window) {
    uint8_t first = pdu::kComplexAck << 4;
    if (segmented)
        first |= 0x08;
    if (moreFollows)
        first |= 0x04;
    out.push_back(first);
    out.push_back(invokeId);
    if (segmented) {
        out.push_back(sequence);
        out.push_back(window);
    }
    out.push_back(service);
}

// Leaves the error body to the caller; Error() adds the plain form of class followed by code.
void ErrorHeader(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t service) {
    out.insert(out.end(), {static_cast<uint8_t>(pdu::kError << 4), invokeId, service});
}

void Error(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t service, uint8_t errorClass, uint8_t errorCode) {
    ErrorHeader(out, invokeId, service);
    codec::Writer w(out);
    w.appEnumerated(errorClass);
    w.appEnumerated(errorCode);
}

void Reject(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t reason) {
    out.insert(out.end(), {static_cast<uint8_t>(pdu::kReject << 4), invokeId, reason});
}

// The low bit of the first octet tells which side aborted, and Decode returns it as fromServer.
void Abort(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t reason, bool fromServer) {
    out.insert(out.end(), {static_cast<uint8_t>((pdu::kAbort << 4) | (fromServer ? 1 : 0)), invokeId, reason});
}

void SegmentAck(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t sequence, uint8_t window, bool negative,
                bool fromServer) {
    uint8_t first = pdu::kSegmentAck << 4;
    if (negative)
        first |= 0x02;
    if (fromServer)
        first |= 0x01;
    out.insert(out.end(), {first, invokeId, sequence, window});
}

void UnconfirmedHeader(std::vector<uint8_t>& out, uint8_t service) {
    out.insert(out.end(), {static_cast<uint8_t>(pdu::kUnconfirmedRequest << 4), service});
}

// The segmented and more-follows bits stay clear, so the header is always that of an unsegmented
// request. Both limits describe the reply the sender can take and are rounded down to table
// values: maxApdu 1000 is announced as 480.
void ConfirmedHeader(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t service, uint16_t maxApdu,
                     uint8_t maxSegments, bool segmentedResponseAccepted) {
    uint8_t first = pdu::kConfirmedRequest << 4;
    if (segmentedResponseAccepted)
        first |= 0x02;
    out.push_back(first);
    out.push_back(static_cast<uint8_t>((MaxSegmentsCode(maxSegments) << 4) | MaxApduCode(maxApdu)));
    out.push_back(invokeId);
    out.push_back(service);
}

} // namespace stavik::apdu
