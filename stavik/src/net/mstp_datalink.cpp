/*
 * Ties a serial port to the MS/TP master on the I/O loop. Octets read from the port go through the
 * frame receiver, and whole or damaged frames are handed to the master, which answers through
 * sendFrame() and deliver(). The master sets no timer of its own, so a single one-shot timer here
 * follows its next deadline and is checked again after reads, ticks and sends. The state is shared
 * without locks, so calls belong on the loop thread, or must come while the loop is not running.
 */
#include "net/mstp_datalink.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "net/frame_trace.h"

namespace stavik::net {

namespace {
// Silence inside a frame after which the receiver gives it up (at most 100 ms).
constexpr MstpTime kFrameAbortFloor = 20000;
} // namespace

std::unique_ptr<MstpDatalink> MstpDatalink::open(IoLoop& loop, int portIndex, const MstpPortConfig& config,
                                                 const TraceFn* trace, std::string& error) {
    auto port = openComPort(config.line.comPort, config.line.baudRate, error);
    if (!port)
        return nullptr;
    std::unique_ptr<MstpDatalink> link(new MstpDatalink(loop, portIndex, config, std::move(port), trace));
    MstpDatalink* self = link.get();
    // The raw pointer stays good because close(), which the destructor calls, unwatches the port
    // and cancels the timer.
    loop.watchReadable(self->port_->fd(), [self] { self->onReadable(); });
    self->master_.start(self->now());
    self->armTimer();
    return link;
}

// Times are in microseconds, and baudRate must not be 0. Division rounds down: at 38400 baud an
// octet takes 260 and the turnaround 1041. The abort time is the larger of 20000 and 60 bit times,
// so 9600 baud gets 20000 (60 bits take 6250) and 2400 baud gets 25000.
MstpDatalink::MstpDatalink(IoLoop& loop, int portIndex, const MstpPortConfig& config,
                           std::unique_ptr<SerialPort> port, const TraceFn* trace)
    : loop_(loop), portIndex_(portIndex), config_(config), port_(std::move(port)), trace_(trace),
      master_(config.master, *this),
      reader_(std::max<MstpTime>(kFrameAbortFloor, 60'000'000 / config.line.baudRate)) {
    mac_[0] = config.master.station;
    octetTime_ = 10'000'000 / config.line.baudRate; // 10 bit times per octet
    turnaround_ = 40'000'000 / config.line.baudRate;
}

MstpDatalink::~MstpDatalink() { close(); }

void MstpDatalink::close() {
    if (closed_)
        return;
    closed_ = true;
    if (timer_)
        loop_.cancel(timer_);
    timer_ = 0;
    // epoll must drop the descriptor while it is still open; after port_->close() the number could
    // belong to another file.
    if (port_ && port_->fd() >= 0)
        loop_.unwatch(port_->fd());
    if (port_)
        port_->close();
}

std::string MstpDatalink::name() const {
    return "MS/TP Com " + std::to_string(config_.line.comPort) + " (" + port_->device() + ") " +
           std::to_string(config_.line.baudRate) + " baud station " + std::to_string(config_.master.station);
}

MstpTime MstpDatalink::now() const { return serialNow(); }

void MstpDatalink::note(const std::string& line) {
    if (trace_ && *trace_)
        (*trace_)("port " + std::to_string(portIndex_) + ": " + line);
}

void MstpDatalink::traceFrame(bool received, const MstpFrame& f) {
    // tokens go round hundreds of times a second: only the other frames are traced
    if (!trace_ || !*trace_ || f.type == static_cast<uint8_t>(MstpFrameType::Token))
        return;
    (*trace_)(mstpTraceLine(received, portIndex_, f));
}

void MstpDatalink::onReadable() {
    const auto result = reader_.drain(*port_, [this](std::span<const uint8_t> octets, MstpTime t, bool afterSilence) {
        // The gap ended whatever frame was under way, so that one is given up before the new
        // octets are fed in.
        if (afterSilence && receiver_fsm_.abort() == MstpFrameReceiver::Event::InvalidFrame)
            master_.onInvalidFrame(t);
        // Comes before parsing, so the master's silence clock is up to date when onFrame() acts.
        master_.onOctets(octets.size(), t);
        // Handling a frame may close the link in the middle of a block, hence the check at each
        // octet.
        for (size_t i = 0; i < octets.size() && !closed_; ++i) {
            switch (receiver_fsm_.feed(octets[i])) {
            case MstpFrameReceiver::Event::ValidFrame:
                traceFrame(true, receiver_fsm_.frame());
                master_.onFrame(receiver_fsm_.frame(), now());
                break;
            case MstpFrameReceiver::Event::InvalidFrame:
                note(std::string("MS/TP: damaged frame: ") + toString(receiver_fsm_.lastError()));
                master_.onInvalidFrame(now());
                break;
            case MstpFrameReceiver::Event::None: break;
            }
        }
        return !closed_;
    });
    if (result == SerialLineReader::Result::Failed) {
        note("MS/TP: the serial line " + port_->device() + " failed; the port stops");
        close();
        return;
    }
    if (result == SerialLineReader::Result::Drained)
        armTimer();
}

void MstpDatalink::onTimer() {
    // The one-shot timer is spent. If its id stayed here and the deadline had not moved,
    // armTimer() would take it as still pending and set no new one.
    timer_ = 0;
    timerDue_ = -1;
    if (closed_)
        return;
    master_.tick(now());
    armTimer();
}

void MstpDatalink::armTimer() {
    if (closed_)
        return;
    const MstpTime due = master_.nextDeadline();
    if (timer_ && due == timerDue_)
        return;
    if (timer_)
        loop_.cancel(timer_);
    timerDue_ = due;
    timer_ = loop_.runAfter(serialTimerDelay(due, now()), [this] { onTimer(); });
}

MstpTime MstpDatalink::sendFrame(MstpFrameType type, uint8_t destination, std::span<const uint8_t> data) {
    const size_t length = encodeMstpFrame(tx_, type, destination, config_.master.station, data);
    MstpTime t = now();
    if (length == 0 || closed_)
        return t;
    // T_turnaround: the line is left alone for 40 bit times after the last octet heard
    if (const MstpTime wait = reader_.lastOctet() + turnaround_ - t; wait > 0) {
        // Timer slack belongs to the calling thread, so it is set here, on the thread that sleeps.
        if (!preciseSleep_) {
            // the thread's default timer slack (50 us) would stretch every turnaround
            ::prctl(PR_SET_TIMERSLACK, 1UL);
            preciseSleep_ = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
        t = now();
    }
    if (!port_->write(std::span<const uint8_t>(tx_.data(), length))) {
        note("MS/TP: cannot write to " + port_->device());
        return t;
    }
    MstpFrame f;
    f.type = static_cast<uint8_t>(type);
    f.destination = destination;
    f.source = config_.master.station;
    f.data = data;
    traceFrame(false, f);
    // The end of sending is reckoned, not measured: 8 octets at 38400 baud add 8 * 260 = 2080 us,
    // counted from the end of the previous frame if that is still going out. The master runs its
    // timeouts from this time.
    txEnd_ = std::max(txEnd_, t) + static_cast<MstpTime>(length) * octetTime_;
    return txEnd_;
}

void MstpDatalink::deliver(uint8_t source, std::span<const uint8_t> data, bool broadcast, bool) {
    if (receiver_) {
        const uint8_t mac[1] = {source};
        receiver_(mac, data, broadcast);
    }
}

bool MstpDatalink::send(std::span<const uint8_t> destinationMac, std::span<const uint8_t> npdu) {
    if (closed_)
        return false;
    // An empty address means broadcast; otherwise only its first octet counts.
    const uint8_t destination = destinationMac.empty() ? kMstpBroadcast : destinationMac[0];
    // the NPDU's control octet says whether a reply is expected
    const bool expectingReply = npdu.size() >= 2 && (npdu[1] & 0x04) != 0;
    const bool ok = master_.enqueue(destination, npdu, expectingReply, now());
    if (!ok)
        note("MS/TP: frame to station " + std::to_string(destination) + " dropped (queue full or too long)");
    // An answer to a waiting request leaves at once and changes the master's state, so the
    // deadline may have moved.
    armTimer();
    return ok;
}

} // namespace stavik::net
