// APDU headers: decode of every PDU type and encoders for the replies and
// requests this device sends.  Pure functions over byte spans.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace stavik::apdu {

struct Header {
    uint8_t type = 0;          // pdu::k*
    bool segmented = false;    // SEG
    bool moreFollows = false;  // MOR
    bool segmentedResponseAccepted = false; // SA (confirmed request)
    bool negative = false;     // NAK (segment ack)
    bool fromServer = false;   // SRV (segment ack, abort)
    uint8_t maxSegments = 0;   // decoded count, 0: unspecified, 255: more than 64
    uint16_t maxApdu = 0;      // decoded octets
    uint8_t invokeId = 0;
    uint8_t sequenceNumber = 0;
    uint8_t windowSize = 0;
    uint8_t service = 0;       // service choice / reject or abort reason
    std::span<const uint8_t> payload; // service data, or error class+code
};

// False for a truncated or malformed header (reserved max-APDU codes, a
// window size of 0 or over 127 on a segment of a complex ack).
bool Decode(std::span<const uint8_t> bytes, Header& out);

uint16_t MaxApduFromCode(uint8_t code);     // 0 for a reserved code
uint8_t MaxApduCode(uint16_t octets);       // largest code not above octets
uint8_t MaxSegmentsFromCode(uint8_t code);
uint8_t MaxSegmentsCode(uint8_t segments);

void SimpleAck(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t service);
// The header of a complex ack; the service data follows.
void ComplexAckHeader(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t service, bool segmented = false,
                      bool moreFollows = false, uint8_t sequence = 0, uint8_t window = 0);
// Error: the header; the error payload (class, code or a service's own) follows.
void ErrorHeader(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t service);
void Error(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t service, uint8_t errorClass, uint8_t errorCode);
void Reject(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t reason);
void Abort(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t reason, bool fromServer = true);
void SegmentAck(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t sequence, uint8_t window, bool negative,
                bool fromServer);
void UnconfirmedHeader(std::vector<uint8_t>& out, uint8_t service);
void ConfirmedHeader(std::vector<uint8_t>& out, uint8_t invokeId, uint8_t service, uint16_t maxApdu,
                     uint8_t maxSegments, bool segmentedResponseAccepted);

} // namespace stavik::apdu
