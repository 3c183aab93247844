// PTP datalink: a serial line on the I/O loop driving the PTP receive
// frame state machine and the connection and data state machines.  The
// port calls the far station when it opens.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "net/datalink.h"
#include "net/io_loop.h"
#include "net/ptp_frame_codec.h"
#include "net/ptp_link.h"
#include "net/serial_line_reader.h"
#include "net/serial_port.h"
#include "net/serial_port_config.h"

namespace stavik::net {

using TraceFn = std::function<void(const std::string&)>;

// Ties a serial port, the frame receiver and the link state machine together as one Datalink.
// PtpLink reaches the line and the receiver only through the private Output overrides, and open()
// is the only way to get an instance, so a caller never holds one without an opened port.
class PtpDatalink final : public Datalink, private PtpLink::Output {
public:
    // Leaves 21 of the 501 data octets of a frame for the NPCI, which is what one with two 6-octet
    // stations takes: 2 + 10 + 9.
    static constexpr size_t kMaxApdu = 480;

    static std::unique_ptr<PtpDatalink> open(IoLoop& loop, int portIndex, const SerialLineConfig& config,
                                             const TraceFn* trace, std::string& error);
    ~PtpDatalink() override;

    void setReceiver(Receiver receiver) override { receiver_ = std::move(receiver); }
    bool send(std::span<const uint8_t> destinationMac, std::span<const uint8_t> npdu) override;
    size_t maxApdu() const override { return kMaxApdu; }
    std::span<const uint8_t> localMac() const override { return {}; }
    std::string name() const override;
    void close() override;

    PtpLink::State state() const { return link_.state(); }

private:
    PtpDatalink(IoLoop& loop, int portIndex, const SerialLineConfig& config, std::unique_ptr<SerialPort> port,
                const TraceFn* trace);
    void onReadable();
    void armTimer();
    PtpTime now() const;
    void write(std::span<const uint8_t> bytes);

    void sendFrame(PtpFrameType type, std::span<const uint8_t> data) override;
    void sendTrigger() override;
    void deliver(std::span<const uint8_t> npdu) override;
    void note(const std::string& line) override;

    IoLoop& loop_;
    int portIndex_;
    SerialLineConfig config_;
    std::unique_ptr<SerialPort> port_;
    // Borrowed and may be null; the function behind it is looked up at each use, so it can be set
    // or cleared while the port runs.
    const TraceFn* trace_;
    // Constructed with *this as its output while the members below do not exist yet, so the link
    // must not call back before open() connects it.
    PtpLink link_;
    PtpFrameReceiver rx_;
    SerialLineReader reader_;
    std::array<uint8_t, kPtpMaxFrame> tx_{};
    Receiver receiver_;
    // 0 means no timer is pending.
    IoLoop::TimerId timer_ = 0;
    // Never cleared; a closed port is not reopened.
    bool closed_ = false;
};

} // namespace stavik::net
