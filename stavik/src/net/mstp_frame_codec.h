// MS/TP frames: header and data CRCs, encoding, and the receive frame state
// machine that assembles frames from the octets of the line.  Pure code over
// byte spans; timing (the frame abort on silence) is the caller's matter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace stavik::net {

enum class MstpFrameType : uint8_t {
    Token = 0,
    PollForMaster = 1,
    ReplyToPollForMaster = 2,
    TestRequest = 3,
    TestResponse = 4,
    DataExpectingReply = 5,
    DataNotExpectingReply = 6,
    ReplyPostponed = 7,
};

constexpr uint8_t kMstpBroadcast = 0xFF;
constexpr size_t kMstpHeaderSize = 8;      // preamble 55 FF, type, dest, src, length (2), header CRC
constexpr size_t kMstpMaxData = 501;       // largest data field of a BACnet frame
constexpr size_t kMstpMaxFrame = kMstpHeaderSize + kMstpMaxData + 2;

uint8_t mstpHeaderCrc(uint8_t octet, uint8_t crc);
uint16_t mstpDataCrc(uint8_t octet, uint16_t crc);

struct MstpFrame {
    uint8_t type = 0;
    uint8_t destination = 0;
    uint8_t source = 0;
    std::span<const uint8_t> data;
};

// Writes a whole frame into out; returns its length, or 0 when out is too
// small or data is longer than kMstpMaxData.
size_t encodeMstpFrame(std::span<uint8_t> out, MstpFrameType type, uint8_t destination, uint8_t source,
                       std::span<const uint8_t> data);

enum class MstpDecodeError { None, Truncated, BadPreamble, BadHeaderCrc, TooLong, BadDataCrc, TrailingBytes };
const char* toString(MstpDecodeError e);

// Decodes one complete frame held in bytes (preamble first).
bool decodeMstpFrame(std::span<const uint8_t> bytes, MstpFrame& frame, MstpDecodeError* error = nullptr);

std::string mstpFrameTypeName(uint8_t type);

// Receive frame state machine: feed it octets; it reports each frame
// whose header (and data) CRC checked, and each damaged one.
class MstpFrameReceiver {
public:
    enum class Event { None, ValidFrame, InvalidFrame };
    // Octet-by-octet; on ValidFrame frame() holds the frame until the next octet.
    Event feed(uint8_t octet);
    // The line was silent longer than the frame abort time: a frame in the
    // middle is given up (InvalidFrame) and the machine waits for a preamble.
    Event abort();
    const MstpFrame& frame() const { return frame_; }
    MstpDecodeError lastError() const { return error_; }
    bool idle() const { return state_ == State::Idle; }

private:
    enum class State { Idle, Preamble, Header, Data, SkipData };
    Event fail(MstpDecodeError error);
    State state_ = State::Idle;
    std::array<uint8_t, 5> header_{};
    size_t headerIndex_ = 0;
    uint8_t headerCrc_ = 0xFF;
    size_t dataLength_ = 0;
    size_t dataIndex_ = 0;
    uint16_t dataCrc_ = 0xFFFF;
    std::array<uint8_t, kMstpMaxData + 2> data_{};
    MstpFrame frame_;
    MstpDecodeError error_ = MstpDecodeError::None;
};

} // namespace stavik::net
