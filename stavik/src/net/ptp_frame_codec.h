// PTP frames: preamble, frame type, length, header CRC, data and data CRC
// (the CRCs of MS/TP), with DLE escapes for DLE, XON and XOFF after the
// preamble; and the receive state machine that also spots the
// "BACnet<CR>" trigger of a calling station.  Pure code over byte spans.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace stavik::net {

enum class PtpFrameType : uint8_t {
    HeartbeatXoff = 0x00,
    HeartbeatXon = 0x01,
    Data0 = 0x02,
    Data1 = 0x03,
    DataAck0Xoff = 0x04,
    DataAck1Xoff = 0x05,
    DataAck0Xon = 0x06,
    DataAck1Xon = 0x07,
    DataNak0Xoff = 0x08,
    DataNak1Xoff = 0x09,
    DataNak0Xon = 0x0A,
    DataNak1Xon = 0x0B,
    ConnectRequest = 0x0C,
    ConnectResponse = 0x0D,
    DisconnectRequest = 0x0E,
    DisconnectResponse = 0x0F,
    TestRequest = 0x14,
    TestResponse = 0x15,
};

constexpr size_t kPtpMaxData = 501;
constexpr size_t kPtpMaxFrame = 2 + 2 * (4 + kPtpMaxData + 2); // every octet escaped at worst
constexpr std::array<uint8_t, 7> kPtpTrigger = {'B', 'A', 'C', 'n', 'e', 't', '\r'};

struct PtpFrame {
    uint8_t type = 0;
    std::span<const uint8_t> data;
};

// Writes an escaped frame into out; 0 when it does not fit or data is too long.
size_t encodePtpFrame(std::span<uint8_t> out, PtpFrameType type, std::span<const uint8_t> data);

enum class PtpDecodeError { None, Truncated, BadPreamble, BadEscape, BadHeaderCrc, TooLong, BadDataCrc, TrailingBytes };
const char* toString(PtpDecodeError e);
std::string ptpFrameTypeName(uint8_t type);

class PtpFrameReceiver {
public:
    enum class Event { None, ValidFrame, InvalidFrame, Trigger };
    Event feed(uint8_t octet);
    Event abort(); // silence inside a frame
    const PtpFrame& frame() const { return frame_; }
    PtpDecodeError lastError() const { return error_; }

private:
    enum class State { Idle, Preamble, Header, Data };
    Event fail(PtpDecodeError e);
    Event octet(uint8_t v);
    State state_ = State::Idle;
    bool escaped_ = false;
    size_t triggerMatched_ = 0;
    std::array<uint8_t, 3> header_{};
    size_t headerIndex_ = 0;
    uint8_t headerCrc_ = 0xFF;
    size_t length_ = 0, index_ = 0;
    uint16_t dataCrc_ = 0xFFFF;
    std::array<uint8_t, kPtpMaxData + 2> data_{};
    PtpFrame frame_;
    PtpDecodeError error_ = PtpDecodeError::None;
};

// Decodes one complete frame held in bytes.
bool decodePtpFrame(std::span<const uint8_t> bytes, PtpFrame& frame, std::array<uint8_t, kPtpMaxData>& storage,
                    PtpDecodeError* error = nullptr);

} // namespace stavik::net
