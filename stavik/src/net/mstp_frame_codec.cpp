/*
 * Builds and parses MS/TP frames with no notion of time. encodeMstpFrame() writes the preamble,
 * the header and any data, closing header and data each with a complemented CRC. MstpFrameReceiver
 * goes the other way one octet at a time: it hunts for the preamble, collects header and data, and
 * falls back to idle after a good or a damaged frame. It runs the received CRC octets through the
 * same CRC and compares the outcome with a fixed residue. decodeMstpFrame() is a strict wrapper
 * that feeds a whole buffer to a fresh receiver.
 */
#include "net/mstp_frame_codec.h"

namespace stavik::net {

namespace {
constexpr uint8_t kPreamble1 = 0x55;
constexpr uint8_t kPreamble2 = 0xFF;
constexpr uint8_t kHeaderResidue = 0x55; // CRC over header and its CRC octet
constexpr uint16_t kDataResidue = 0xF0B8;
} // namespace

uint8_t mstpHeaderCrc(uint8_t octet, uint8_t crc) {
    // x^8 + x^7 + 1, shifted out least significant bit first
    unsigned c = static_cast<unsigned>(crc ^ octet);
    // Handles all eight bits of the octet at once; bit 8 then wraps round to bit 0. Starting from
    // 0xFF, octet 0x00 leaves 0x55 in the low eight bits with bit 8 set, so the result is 0x54 ^ 1
    // = 0x55.
    c = c ^ (c << 1) ^ (c << 2) ^ (c << 3) ^ (c << 4) ^ (c << 5) ^ (c << 6) ^ (c << 7);
    return static_cast<uint8_t>((c & 0xFE) ^ ((c >> 8) & 1));
}

uint16_t mstpDataCrc(uint8_t octet, uint16_t crc) {
    // CRC-CCITT, least significant bit first
    const unsigned low = (crc & 0xFFu) ^ octet;
    // The shifts spill above bit 15 and the cast below cuts that off. Octet 0x00 starting from
    // 0xFFFF gives 0x0F87.
    const unsigned c = (crc >> 8) ^ (low << 8) ^ (low << 3) ^ (low << 12) ^ (low >> 4) ^ (low & 0x0F) ^
                       ((low & 0x0F) << 7);
    return static_cast<uint16_t>(c);
}

size_t encodeMstpFrame(std::span<uint8_t> out, MstpFrameType type, uint8_t destination, uint8_t source,
                       std::span<const uint8_t> data) {
    if (data.size() > kMstpMaxData)
        return 0;
    // The two data CRC octets exist only with data: no data makes a frame of 8 octets, 3 data
    // octets one of 13.
    const size_t total = kMstpHeaderSize + (data.empty() ? 0 : data.size() + 2);
    if (out.size() < total)
        return 0;
    out[0] = kPreamble1;
    out[1] = kPreamble2;
    out[2] = static_cast<uint8_t>(type);
    out[3] = destination;
    out[4] = source;
    // The length goes high octet first, 501 as 01 F5, whereas the data CRC further down goes low
    // octet first.
    out[5] = static_cast<uint8_t>(data.size() >> 8);
    out[6] = static_cast<uint8_t>(data.size());
    uint8_t hcrc = 0xFF;
    // The CRC covers type to length; the preamble is left out.
    for (size_t i = 2; i < 7; ++i)
        hcrc = mstpHeaderCrc(out[i], hcrc);
    out[7] = static_cast<uint8_t>(~hcrc);
    if (data.empty())
        return total;
    uint16_t dcrc = 0xFFFF;
    for (size_t i = 0; i < data.size(); ++i) {
        out[kMstpHeaderSize + i] = data[i];
        dcrc = mstpDataCrc(data[i], dcrc);
    }
    dcrc = static_cast<uint16_t>(~dcrc);
    out[kMstpHeaderSize + data.size()] = static_cast<uint8_t>(dcrc);
    out[kMstpHeaderSize + data.size() + 1] = static_cast<uint8_t>(dcrc >> 8);
    return total;
}

const char* toString(MstpDecodeError e) {
    switch (e) {
    case MstpDecodeError::None: return "no error";
    case MstpDecodeError::Truncated: return "truncated frame";
    case MstpDecodeError::BadPreamble: return "no preamble";
    case MstpDecodeError::BadHeaderCrc: return "bad header CRC";
    case MstpDecodeError::TooLong: return "data longer than 501 octets";
    case MstpDecodeError::BadDataCrc: return "bad data CRC";
    case MstpDecodeError::TrailingBytes: return "bytes after the frame";
    }
    return "?";
}

std::string mstpFrameTypeName(uint8_t type) {
    // Indexed by the type octet, so the order must follow the values of MstpFrameType.
    static const char* const names[] = {"Token",      "Poll-For-Master",        "Reply-To-Poll-For-Master",
                                        "Test-Request", "Test-Response",        "Data-Expecting-Reply",
                                        "Data-Not-Expecting-Reply", "Reply-Postponed"};
    if (type < std::size(names))
        return names[type];
    return "frame type " + std::to_string(type);
}

bool decodeMstpFrame(std::span<const uint8_t> bytes, MstpFrame& frame, MstpDecodeError* error) {
    auto fail = [&](MstpDecodeError e) {
        if (error)
            *error = e;
        return false;
    };
    if (bytes.size() < 2)
        return fail(MstpDecodeError::Truncated);
    // Checked here because the receiver would silently skip octets in front of a preamble.
    if (bytes[0] != kPreamble1 || bytes[1] != kPreamble2)
        return fail(MstpDecodeError::BadPreamble);
    MstpFrameReceiver receiver;
    for (size_t i = 0; i < bytes.size(); ++i) {
        switch (receiver.feed(bytes[i])) {
        case MstpFrameReceiver::Event::ValidFrame:
            if (i + 1 != bytes.size())
                return fail(MstpDecodeError::TrailingBytes);
            // The caller's frame is written only on success, and its data refers to bytes, which
            // must outlive it.
            frame = receiver.frame();
            // the frame's data points into the receiver: copy out through the caller's bytes
            frame.data = bytes.subspan(kMstpHeaderSize, frame.data.size());
            if (error)
                *error = MstpDecodeError::None;
            return true;
        case MstpFrameReceiver::Event::InvalidFrame: return fail(receiver.lastError());
        case MstpFrameReceiver::Event::None: break;
        }
    }
    return fail(MstpDecodeError::Truncated);
}

MstpFrameReceiver::Event MstpFrameReceiver::fail(MstpDecodeError error) {
    error_ = error;
    state_ = State::Idle;
    return Event::InvalidFrame;
}

MstpFrameReceiver::Event MstpFrameReceiver::abort() {
    // At most a first preamble octet has been seen, so noise on a quiet line is not reported as a
    // damaged frame.
    if (state_ == State::Idle || state_ == State::Preamble) {
        state_ = State::Idle;
        return Event::None;
    }
    return fail(MstpDecodeError::Truncated);
}

MstpFrameReceiver::Event MstpFrameReceiver::feed(uint8_t octet) {
    switch (state_) {
    case State::Idle:
        if (octet == kPreamble1)
            state_ = State::Preamble;
        return Event::None;
    case State::Preamble:
        if (octet == kPreamble2) {
            state_ = State::Header;
            headerIndex_ = 0;
            headerCrc_ = 0xFF;
        } else if (octet != kPreamble1) {
            state_ = State::Idle; // a repeated 55 keeps waiting for FF
        }
        return Event::None;
    case State::Header:
        headerCrc_ = mstpHeaderCrc(octet, headerCrc_);
        // Five octets are stored; the sixth is the CRC itself, after which an intact header leaves
        // the residue.
        if (headerIndex_ < header_.size()) {
            header_[headerIndex_++] = octet;
            return Event::None;
        }
        if (headerCrc_ != kHeaderResidue)
            return fail(MstpDecodeError::BadHeaderCrc);
        frame_.type = header_[0];
        frame_.destination = header_[1];
        frame_.source = header_[2];
        dataLength_ = size_t(header_[3]) << 8 | header_[4];
        dataIndex_ = 0;
        dataCrc_ = 0xFFFF;
        if (dataLength_ == 0) {
            state_ = State::Idle;
            frame_.data = {};
            error_ = MstpDecodeError::None;
            return Event::ValidFrame;
        }
        // data_ has room for 501 octets and a CRC, so a longer announced length must not reach
        // State::Data. Counting the octets off also keeps them from being searched for a preamble.
        state_ = dataLength_ > kMstpMaxData ? State::SkipData : State::Data;
        return Event::None;
    case State::Data:
        dataCrc_ = mstpDataCrc(octet, dataCrc_);
        data_[dataIndex_++] = octet;
        // Both CRC octets are stored and run through the CRC too, so 3 data octets take 5 steps
        // here; the span below leaves the CRC out.
        if (dataIndex_ < dataLength_ + 2)
            return Event::None;
        if (dataCrc_ != kDataResidue)
            return fail(MstpDecodeError::BadDataCrc);
        state_ = State::Idle;
        frame_.data = std::span<const uint8_t>(data_.data(), dataLength_);
        error_ = MstpDecodeError::None;
        return Event::ValidFrame;
    case State::SkipData:
        // a frame too long for us: its octets are passed over, then it counts as damaged
        if (++dataIndex_ < dataLength_ + 2)
            return Event::None;
        return fail(MstpDecodeError::TooLong);
    }
    return Event::None;
}

} // namespace stavik::net
