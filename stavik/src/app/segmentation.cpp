#include "app/segmentation.h"

#include <algorithm>

namespace stavik {

SegmentedSender::SegmentedSender(uint8_t invokeId, uint8_t service, std::vector<uint8_t> data, size_t segmentPayload)
    : invokeId_(invokeId), service_(service), data_(std::move(data)), payload_(segmentPayload ? segmentPayload : 1),
      count_((data_.size() + payload_ - 1) / payload_) {
    if (count_ == 0)
        count_ = 1;
    // every segment twice and some windows over: room for real losses, none for a peer that asks again and again
    budget_ = 2 * count_ + 4 * kProposedWindow;
}

void SegmentedSender::sendWindow(const std::function<void(std::span<const uint8_t>)>& send) {
    for (size_t i = 0; i < window_ && base_ + i < count_ && sent_ < budget_; ++i, ++sent_) {
        const size_t index = base_ + i;
        const size_t offset = index * payload_;
        const size_t n = std::min(payload_, data_.size() - offset);
        scratch_.clear();
        apdu::ComplexAckHeader(scratch_, invokeId_, service_, true, index + 1 < count_,
                               static_cast<uint8_t>(index & 0xFF), kProposedWindow);
        scratch_.insert(scratch_.end(), data_.begin() + static_cast<std::ptrdiff_t>(offset),
                        data_.begin() + static_cast<std::ptrdiff_t>(offset + n));
        send(scratch_);
    }
}

SegmentedSender::AckResult SegmentedSender::onSegmentAck(uint8_t sequence, uint8_t windowSize, bool negative) {
    // In the window only: the segments of the window just sent, [base, base + window - 1].  The first
    // segment goes alone, so before the first acknowledgement the window is segment 0.
    const size_t high = std::min(base_ + window_, count_) - 1;
    size_t acked = SIZE_MAX;
    for (size_t a = base_; a <= high; ++a)
        if ((a & 0xFF) == sequence) {
            acked = a;
            break;
        }
    if (acked == SIZE_MAX) {
        // a repeated or stale acknowledgement: each window may draw a few before the peer counts as stuck
        return ++duplicates_ > 2u * kProposedWindow ? AckResult::Stalled : AckResult::Duplicate;
    }
    if (!negative && acked + 1 == count_)
        return AckResult::Done;
    if (sent_ >= budget_)
        return AckResult::Stalled;
    base_ = acked + 1;
    window_ = std::clamp<uint8_t>(windowSize, 1, 127);
    retries_ = 0;
    duplicates_ = 0;
    return AckResult::Advanced;
}

SegmentAssembler::SegmentAssembler(const apdu::Header& first, size_t maxBytes)
    : header_(first), maxBytes_(maxBytes), window_(std::clamp<uint8_t>(first.windowSize, 1, kWindow)) {
    header_.payload = {};
    if (first.payload.size() > maxBytes_)
        overflow_ = true;
    else
        data_.assign(first.payload.begin(), first.payload.end());
}

SegmentAssembler::Step SegmentAssembler::onSegment(const apdu::Header& segment) {
    if (segment.sequenceNumber != (received_ & 0xFF))
        return Step::Nak;
    if (data_.size() + segment.payload.size() > maxBytes_)
        return Step::Overflow;
    data_.insert(data_.end(), segment.payload.begin(), segment.payload.end());
    ++received_;
    if (!segment.moreFollows)
        return Step::Complete;
    if (received_ - windowStart_ >= window_) {
        windowStart_ = received_;
        return Step::Ack;
    }
    return Step::Continue;
}

} // namespace stavik
