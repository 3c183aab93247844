// The MS/TP master node state machine: token passing, poll for master,
// lost-token recovery, data requests and their replies.  No I/O and no
// clock of its own: the datalink feeds it frames, octet counts and the
// time, and it sends through Output.  Times are microseconds.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "net/mstp_frame_codec.h"

namespace stavik::net {

using MstpTime = int64_t; // microseconds on a monotonic clock

struct MstpMasterConfig {
    uint8_t station = 0;       // TS
    uint8_t maxMaster = 127;   // N_max_master
    uint8_t maxInfoFrames = 1; // N_max_info_frames
    int slotMs = 10;           // T_slot
    int noTokenMs = 500;       // T_no_token
    int replyTimeoutMs = 300;  // T_reply_timeout
    int usageTimeoutMs = 100;  // T_usage_timeout
    int replyDelayMs = 250;    // T_reply_delay
    int poll = 50;             // N_poll
    int retryToken = 1;        // N_retry_token
    int minOctets = 4;         // N_min_octets
};

class MstpMaster {
public:
    enum class State { Initialize, Idle, UseToken, WaitForReply, DoneWithToken, PassToken, NoToken, PollForMaster,
                       AnswerDataRequest };
    class Output {
    public:
        virtual ~Output() = default;
        // Transmits a frame; returns when its last octet leaves the line.
        virtual MstpTime sendFrame(MstpFrameType type, uint8_t destination, std::span<const uint8_t> data) = 0;
        virtual void deliver(uint8_t source, std::span<const uint8_t> data, bool broadcast, bool expectingReply) = 0;
        virtual void note(const std::string& line) = 0;
    };
    static constexpr size_t kMaxQueued = 64;

    MstpMaster(const MstpMasterConfig& config, Output& output);

    void start(MstpTime now);
    // Octets seen on the line (before they are assembled into frames).
    void onOctets(size_t count, MstpTime now);
    void onFrame(const MstpFrame& frame, MstpTime now);
    void onInvalidFrame(MstpTime now);
    // Runs the timeouts that are due.
    void tick(MstpTime now);
    // When tick must run next.
    MstpTime nextDeadline() const;

    // Queues an NPDU for the station (kMstpBroadcast: all); false when the
    // queue is full or the data too long.  A reply to the request being
    // answered goes out at once.
    bool enqueue(uint8_t destination, std::span<const uint8_t> npdu, bool expectingReply, MstpTime now);

    State state() const { return state_; }
    uint8_t nextStation() const { return ns_; }
    bool soleMaster() const { return soleMaster_; }
    size_t queued() const { return queue_.size(); }
    const MstpMasterConfig& config() const { return config_; }

private:
    struct Pending {
        uint8_t destination;
        bool expectingReply;
        std::vector<uint8_t> data;
    };
    void send(MstpFrameType type, uint8_t destination, std::span<const uint8_t> data = {});
    void sendToken(uint8_t to);
    void sendPollForMaster(uint8_t to);
    // No successor known any more: poll from the address after station on.
    void pollForSuccessorAfter(uint8_t station);
    void handleIdleFrame(const MstpFrame& f, MstpTime now);
    void runTokenStates(MstpTime now);
    void useToken();
    void doneWithToken();
    void pollTimedOut();
    uint8_t after(uint8_t station) const { return static_cast<uint8_t>((station + 1) % (config_.maxMaster + 1)); }
    MstpTime silence(MstpTime now) const { return now - silenceStart_; }
    static MstpTime ms(int v) { return MstpTime(v) * 1000; }

    MstpMasterConfig config_;
    Output& out_;
    State state_ = State::Initialize;
    uint8_t ts_;
    uint8_t ns_;
    uint8_t ps_;
    int tokenCount_ = 0;
    int frameCount_ = 0;
    int retryCount_ = 0;
    size_t eventCount_ = 0;
    bool soleMaster_ = false;
    MstpTime silenceStart_ = 0;
    uint8_t requester_ = 0;
    MstpTime answerStart_ = 0;
    uint64_t ownAddressFrames_ = 0;
    std::deque<Pending> queue_;
};

const char* toString(MstpMaster::State s);

} // namespace stavik::net
