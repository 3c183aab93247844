// Segmentation state machines: sending a complex ack in segments with a
// window, and reassembling a segmented confirmed request.  Pure state, no
// timers or sockets: the application layer runs the clocks and sends.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "app/apdu.h"

namespace stavik {

class SegmentedSender {
public:
    static constexpr uint8_t kProposedWindow = 16;

    // segmentPayload: service data octets per segment (max APDU minus the 5-octet header).
    SegmentedSender(uint8_t invokeId, uint8_t service, std::vector<uint8_t> data, size_t segmentPayload);

    size_t segmentCount() const { return count_; }
    // Encodes every segment of the current window and hands each to send.
    void sendWindow(const std::function<void(std::span<const uint8_t>)>& send);

    // Advanced: send the next window.  Duplicate: an acknowledgement outside
    // the window just sent; nothing is sent again, the segment timer restarts.
    // Stalled: the peer keeps acknowledging without progress or has used up
    // its resend budget; the transaction is to be aborted.
    enum class AckResult { Duplicate, Advanced, Done, Stalled };
    AckResult onSegmentAck(uint8_t sequence, uint8_t windowSize, bool negative);
    // A segment timeout: true while retries remain (the window is to be sent again).
    bool onTimeout(uint32_t maxRetries) { return ++retries_ <= maxRetries; }
    // Segments handed out so far, resends included.
    size_t segmentsSent() const { return sent_; }

private:
    uint8_t invokeId_;
    uint8_t service_;
    std::vector<uint8_t> data_;
    size_t payload_;
    size_t count_;
    size_t base_ = 0;   // first unacknowledged segment
    uint8_t window_ = 1; // the first segment goes alone
    uint32_t retries_ = 0;
    uint32_t duplicates_ = 0; // acknowledgements since the last progress
    size_t sent_ = 0;
    size_t budget_;           // segments that may be sent in all
    std::vector<uint8_t> scratch_;
};

class SegmentAssembler {
public:
    static constexpr uint8_t kWindow = 16;
    static constexpr uint8_t kMaxProposedWindow = 127;

    // first: the segment with sequence number 0.
    SegmentAssembler(const apdu::Header& first, size_t maxBytes);

    enum class Step {
        Ack,        // acknowledge (end of window): send a segment ack for lastSequence()
        Continue,   // wait for more
        Complete,   // the request is whole: acknowledge and carry it out
        Nak,        // out of order: send a negative ack for lastSequence()
        Overflow    // larger than accepted: abort
    };
    Step first() const { return overflow_ ? Step::Overflow : Step::Ack; }
    Step onSegment(const apdu::Header& segment);

    uint8_t lastSequence() const { return static_cast<uint8_t>((received_ - 1) & 0xFF); }
    uint8_t window() const { return window_; }
    const apdu::Header& header() const { return header_; }
    std::span<const uint8_t> data() const { return data_; }

private:
    apdu::Header header_;
    std::vector<uint8_t> data_;
    size_t maxBytes_;
    size_t received_ = 1;     // segments taken in order
    size_t windowStart_ = 1;
    uint8_t window_;
    bool overflow_ = false;
};

} // namespace stavik
