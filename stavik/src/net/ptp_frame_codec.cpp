/*
 * Encodes PTP frames and takes them apart again octet by octet. A frame is the preamble 0x55 0xFF,
 * type, two length octets and a header CRC, followed by data and its CRC when the length is not 0.
 * PtpFrameReceiver::feed() finds triggers and preambles and undoes the escaping, then passes plain
 * octets to octet(), which checks the CRCs and reports the finished frame. decodePtpFrame() runs
 * the same receiver over one complete buffer, so both ways accept the same frame contents.
 */
#include "net/ptp_frame_codec.h"

#include <algorithm>

#include "net/mstp_frame_codec.h"

namespace stavik::net {

namespace {
constexpr uint8_t kDle = 0x10, kXon = 0x11, kXoff = 0x13;
// What the CRC registers hold after running over the content and its complemented CRC together;
// comparing with these saves picking the received CRC apart.
constexpr uint8_t kHeaderResidue = 0x55;
constexpr uint16_t kDataResidue = 0xF0B8;

bool needsEscape(uint8_t v) { return v == kDle || v == kXon || v == kXoff; }
} // namespace

size_t encodePtpFrame(std::span<uint8_t> out, PtpFrameType type, std::span<const uint8_t> data) {
    if (data.size() > kPtpMaxData)
        return 0;
    size_t n = 0;
    bool room = true;
    // Demands two free octets even for a value that needs one, so out must be slightly larger than
    // the frame: an empty frame of 6 octets needs 7. Once it fails, n stops moving and every later
    // put fails too, so no gap can arise.
    auto put = [&](uint8_t v) {
        if (n + 2 > out.size()) {
            room = false;
            return;
        }
        if (needsEscape(v)) {
            out[n++] = kDle;
            // Setting the top bit keeps the three control values off the line: 0x11 goes out as
            // 0x10 0x91.
            out[n++] = static_cast<uint8_t>(v | 0x80);
        } else {
            out[n++] = v;
        }
    };
    if (out.size() < 2)
        return 0;
    out[n++] = 0x55;
    out[n++] = 0xFF;
    // The length is high octet first and counts the data before escaping, without its CRC: 300
    // octets give 0x01 0x2C.
    const uint8_t header[3] = {static_cast<uint8_t>(type), static_cast<uint8_t>(data.size() >> 8),
                               static_cast<uint8_t>(data.size())};
    uint8_t hcrc = 0xFF;
    for (uint8_t v : header) {
        hcrc = mstpHeaderCrc(v, hcrc);
        put(v);
    }
    put(static_cast<uint8_t>(~hcrc));
    if (!data.empty()) {
        uint16_t dcrc = 0xFFFF;
        for (uint8_t v : data) {
            // The CRC covers the plain value, not its escaped form, as the receiver checks it
            // after undoing the escape.
            dcrc = mstpDataCrc(v, dcrc);
            put(v);
        }
        dcrc = static_cast<uint16_t>(~dcrc);
        // Low octet first, unlike the length.
        put(static_cast<uint8_t>(dcrc));
        put(static_cast<uint8_t>(dcrc >> 8));
    }
    return room ? n : 0;
}

const char* toString(PtpDecodeError e) {
    switch (e) {
    case PtpDecodeError::None: return "no error";
    case PtpDecodeError::Truncated: return "truncated frame";
    case PtpDecodeError::BadPreamble: return "no preamble";
    case PtpDecodeError::BadEscape: return "bad DLE escape";
    case PtpDecodeError::BadHeaderCrc: return "bad header CRC";
    case PtpDecodeError::TooLong: return "data longer than 501 octets";
    case PtpDecodeError::BadDataCrc: return "bad data CRC";
    case PtpDecodeError::TrailingBytes: return "bytes after the frame";
    }
    return "?";
}

std::string ptpFrameTypeName(uint8_t type) {
    switch (static_cast<PtpFrameType>(type)) {
    case PtpFrameType::HeartbeatXoff: return "Heartbeat-XOFF";
    case PtpFrameType::HeartbeatXon: return "Heartbeat-XON";
    case PtpFrameType::Data0: return "Data-0";
    case PtpFrameType::Data1: return "Data-1";
    case PtpFrameType::DataAck0Xoff: return "Data-Ack-0-XOFF";
    case PtpFrameType::DataAck1Xoff: return "Data-Ack-1-XOFF";
    case PtpFrameType::DataAck0Xon: return "Data-Ack-0-XON";
    case PtpFrameType::DataAck1Xon: return "Data-Ack-1-XON";
    case PtpFrameType::DataNak0Xoff: return "Data-Nak-0-XOFF";
    case PtpFrameType::DataNak1Xoff: return "Data-Nak-1-XOFF";
    case PtpFrameType::DataNak0Xon: return "Data-Nak-0-XON";
    case PtpFrameType::DataNak1Xon: return "Data-Nak-1-XON";
    case PtpFrameType::ConnectRequest: return "Connect-Request";
    case PtpFrameType::ConnectResponse: return "Connect-Response";
    case PtpFrameType::DisconnectRequest: return "Disconnect-Request";
    case PtpFrameType::DisconnectResponse: return "Disconnect-Response";
    case PtpFrameType::TestRequest: return "Test-Request";
    case PtpFrameType::TestResponse: return "Test-Response";
    }
    return "frame type " + std::to_string(type);
}

// Back to Idle, so whatever is left of the damaged frame is only searched for a trigger or the
// next preamble.
PtpFrameReceiver::Event PtpFrameReceiver::fail(PtpDecodeError e) {
    error_ = e;
    state_ = State::Idle;
    escaped_ = false;
    return Event::InvalidFrame;
}

// Only a frame whose preamble was complete counts as damaged; a lone 0x55 or part of a trigger is
// forgotten without an event.
PtpFrameReceiver::Event PtpFrameReceiver::abort() {
    triggerMatched_ = 0;
    if (state_ == State::Header || state_ == State::Data)
        return fail(PtpDecodeError::Truncated);
    state_ = State::Idle;
    return Event::None;
}

PtpFrameReceiver::Event PtpFrameReceiver::feed(uint8_t v) {
    if (state_ == State::Idle) {
        // outside frames: the trigger of a calling station, or a preamble
        triggerMatched_ = v == kPtpTrigger[triggerMatched_] ? triggerMatched_ + 1 : (v == kPtpTrigger[0] ? 1 : 0);
        if (triggerMatched_ == kPtpTrigger.size()) {
            triggerMatched_ = 0;
            return Event::Trigger;
        }
        if (v == 0x55)
            state_ = State::Preamble;
        return Event::None;
    }
    if (state_ == State::Preamble) {
        if (v == 0xFF) {
            state_ = State::Header;
            headerIndex_ = 0;
            headerCrc_ = 0xFF;
            escaped_ = false;
        } else if (v != 0x55) {
            state_ = State::Idle;
        }
        return Event::None;
    }
    // Comes before the DLE and XON/XOFF tests because this octet belongs to the escape whatever
    // its value. 0x91 yields 0x11, while 0x41 (top bit clear) and 0x92 (0x12 is never escaped) are
    // errors.
    if (escaped_) {
        escaped_ = false;
        if (!(v & 0x80) || !needsEscape(static_cast<uint8_t>(v & 0x7F)))
            return fail(PtpDecodeError::BadEscape);
        return octet(static_cast<uint8_t>(v & 0x7F));
    }
    if (v == kDle) {
        escaped_ = true;
        return Event::None;
    }
    if (v == kXon || v == kXoff)
        return Event::None; // flow control octets of the line are not frame content
    return octet(v);
}

PtpFrameReceiver::Event PtpFrameReceiver::octet(uint8_t v) {
    if (state_ == State::Header) {
        headerCrc_ = mstpHeaderCrc(v, headerCrc_);
        // The first three octets are stored; the fourth is the header CRC, already run into
        // headerCrc_ above, and falls through to the check.
        if (headerIndex_ < header_.size()) {
            header_[headerIndex_++] = v;
            return Event::None;
        }
        if (headerCrc_ != kHeaderResidue)
            return fail(PtpDecodeError::BadHeaderCrc);
        frame_.type = header_[0];
        length_ = size_t(header_[1]) << 8 | header_[2];
        // Bounds the writes into data_ that follow: 0x01 0xF5 is 501 and passes, 0x01 0xF6 is
        // refused.
        if (length_ > kPtpMaxData)
            return fail(PtpDecodeError::TooLong);
        if (length_ == 0) {
            state_ = State::Idle;
            frame_.data = {};
            return Event::ValidFrame;
        }
        index_ = 0;
        dataCrc_ = 0xFFFF;
        state_ = State::Data;
        return Event::None;
    }
    dataCrc_ = mstpDataCrc(v, dataCrc_);
    data_[index_++] = v;
    // The two CRC octets are stored behind the data, so data_ needs room for length_ + 2.
    if (index_ < length_ + 2)
        return Event::None;
    if (dataCrc_ != kDataResidue)
        return fail(PtpDecodeError::BadDataCrc);
    state_ = State::Idle;
    // A view into data_, valid until the next frame's data overwrites it.
    frame_.data = std::span<const uint8_t>(data_.data(), length_);
    return Event::ValidFrame;
}

// Expects exactly one frame starting at the first octet; a leading trigger or an extra 0x55 is
// BadPreamble. frame and storage are written only on success.
bool decodePtpFrame(std::span<const uint8_t> bytes, PtpFrame& frame, std::array<uint8_t, kPtpMaxData>& storage,
                    PtpDecodeError* error) {
    auto fail = [&](PtpDecodeError e) {
        if (error)
            *error = e;
        return false;
    };
    if (bytes.size() < 2)
        return fail(PtpDecodeError::Truncated);
    if (bytes[0] != 0x55 || bytes[1] != 0xFF)
        return fail(PtpDecodeError::BadPreamble);
    PtpFrameReceiver rx;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto ev = rx.feed(bytes[i]);
        if (ev == PtpFrameReceiver::Event::InvalidFrame)
            return fail(rx.lastError());
        if (ev == PtpFrameReceiver::Event::ValidFrame) {
            if (i + 1 != bytes.size())
                return fail(PtpDecodeError::TrailingBytes);
            // rx and its buffer end with this function, so the data is copied and frame.data
            // points into the caller's storage.
            std::copy(rx.frame().data.begin(), rx.frame().data.end(), storage.begin());
            frame.type = rx.frame().type;
            frame.data = std::span<const uint8_t>(storage.data(), rx.frame().data.size());
            if (error)
                *error = PtpDecodeError::None;
            return true;
        }
    }
    return fail(PtpDecodeError::Truncated);
}

} // namespace stavik::net
