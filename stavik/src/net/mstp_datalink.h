// MS/TP datalink: a serial line on the I/O loop driving the receive frame
// state machine and the master node state machine.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "net/datalink.h"
#include "net/io_loop.h"
#include "net/mstp_frame_codec.h"
#include "net/mstp_master.h"
#include "net/serial_line_reader.h"
#include "net/serial_port.h"
#include "net/serial_port_config.h"

namespace stavik::net {

using TraceFn = std::function<void(const std::string&)>;

// The master calls back into this object through Output, and the loop's handlers hold its address,
// so it must not move; open() therefore hands it out by unique_ptr.
class MstpDatalink final : public Datalink, private MstpMaster::Output {
public:
    // Leaves 21 of the 501 data octets of a frame for the network header.
    static constexpr size_t kMaxApdu = 480;

    // Opens Com n (loop thread or loop not running); null and error on failure.
    static std::unique_ptr<MstpDatalink> open(IoLoop& loop, int portIndex, const MstpPortConfig& config,
                                              const TraceFn* trace, std::string& error);
    ~MstpDatalink() override;

    void setReceiver(Receiver receiver) override { receiver_ = std::move(receiver); }
    bool send(std::span<const uint8_t> destinationMac, std::span<const uint8_t> npdu) override;
    size_t maxApdu() const override { return kMaxApdu; }
    // The span points into this object and is valid only while the link exists.
    std::span<const uint8_t> localMac() const override { return mac_; }
    std::string name() const override;
    void close() override;

    const MstpMaster& master() const { return master_; }

private:
    MstpDatalink(IoLoop& loop, int portIndex, const MstpPortConfig& config, std::unique_ptr<SerialPort> port,
                 const TraceFn* trace);
    void onReadable();
    void onTimer();
    void armTimer();
    MstpTime now() const;

    // Returns the time at which the last octet should have left, or the present time if nothing
    // was sent.
    MstpTime sendFrame(MstpFrameType type, uint8_t destination, std::span<const uint8_t> data) override;
    void deliver(uint8_t source, std::span<const uint8_t> data, bool broadcast, bool expectingReply) override;
    void note(const std::string& line) override;
    void traceFrame(bool received, const MstpFrame& frame);

    IoLoop& loop_;
    int portIndex_;
    MstpPortConfig config_;
    std::unique_ptr<SerialPort> port_;
    // Not owned and may be null; it is looked at again for each line, so it must outlive the link.
    const TraceFn* trace_;
    MstpMaster master_;
    MstpFrameReceiver receiver_fsm_;
    SerialLineReader reader_;
    std::array<uint8_t, 1> mac_{};
    std::array<uint8_t, kMstpMaxFrame> tx_{};
    // Reckoned end of the last transmission; ahead of now() while octets are still going out.
    MstpTime txEnd_ = 0;
    MstpTime turnaround_;
    MstpTime octetTime_;
    Receiver receiver_;
    // 0 when no timer is pending.
    IoLoop::TimerId timer_ = 0;
    // Deadline that timer_ was set for, so that an unchanged one is not set again.
    MstpTime timerDue_ = -1;
    bool closed_ = false;
    bool preciseSleep_ = false; // the loop thread sleeps to the microsecond
};

} // namespace stavik::net
