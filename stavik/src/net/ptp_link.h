// The PTP connection and data state machines: connection establishment
// (trigger, Connect-Request, Connect-Response), alternating-bit data frames
// with acknowledgement, retries and duplicate detection, heartbeats and the
// inactivity timeout, and disconnection.  No I/O and no clock of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "net/ptp_frame_codec.h"

namespace stavik::net {

using PtpTime = int64_t; // microseconds

struct PtpLinkConfig {
    int connectRetryMs = 15000; // T_conn_rqst: trigger or Connect-Request repeated
    int responseMs = 5000;      // T_response: acknowledgement of a data frame
    int heartbeatMs = 15000;    // T_heartbeat: a Heartbeat on an idle connection
    int inactivityMs = 60000;   // T_inactivity: no frame heard, the connection is lost
    int retries = 3;            // N_retries of a data frame
};

class PtpLink {
public:
    enum class State { Disconnected, Outbound, Inbound, Connected, Disconnecting };
    class Output {
    public:
        virtual ~Output() = default;
        virtual void sendFrame(PtpFrameType type, std::span<const uint8_t> data) = 0;
        virtual void sendTrigger() = 0;
        virtual void deliver(std::span<const uint8_t> npdu) = 0;
        virtual void note(const std::string& line) = 0;
    };
    static constexpr size_t kMaxQueued = 32;

    PtpLink(const PtpLinkConfig& config, Output& out) : config_(config), out_(out) {}

    // Calls the far station: the trigger, repeated until a connection stands.
    void connect(PtpTime now);
    void disconnect(PtpTime now);
    void onTrigger(PtpTime now);
    void onFrame(const PtpFrame& frame, PtpTime now);
    void onInvalidFrame(PtpTime now);
    void tick(PtpTime now);
    PtpTime nextDeadline() const;
    bool enqueue(std::span<const uint8_t> npdu, PtpTime now);

    State state() const { return state_; }
    size_t queued() const { return queue_.size(); }

private:
    void send(PtpFrameType type, std::span<const uint8_t> data = {});
    void connected(PtpTime now);
    void lose(PtpTime now, const char* why);
    void sendNext(PtpTime now);
    static PtpTime ms(int v) { return PtpTime(v) * 1000; }

    PtpLinkConfig config_;
    Output& out_;
    State state_ = State::Disconnected;
    PtpTime stateSince_ = 0;
    PtpTime lastHeard_ = 0;
    PtpTime lastSent_ = 0;
    // sending side
    std::deque<std::vector<uint8_t>> queue_;
    bool awaitingAck_ = false;
    uint8_t txSequence_ = 0;
    PtpTime txSentAt_ = 0;
    int txTries_ = 0;
    // receiving side
    int lastRxSequence_ = -1;
};

const char* toString(PtpLink::State s);

} // namespace stavik::net
