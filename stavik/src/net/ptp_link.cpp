/*
 * Runs one PTP connection as a state machine driven from outside: triggers, frames, ticks and
 * queued NPDUs come in with the caller's time, and frames, deliveries and notes go out through
 * Output. Data frames leave one at a time; the front of queue_ stays there until it is
 * acknowledged or given up, so a repeat sends the same bytes. Data leaves only through sendNext,
 * which is called again after the events that may let the next frame go. tick acts on the timeouts
 * and nextDeadline tells when the next one is due, so the two must stay in step.
 */
#include "net/ptp_link.h"

#include <algorithm>

namespace stavik::net {

const char* toString(PtpLink::State s) {
    switch (s) {
    case PtpLink::State::Disconnected: return "DISCONNECTED";
    case PtpLink::State::Outbound: return "OUTBOUND";
    case PtpLink::State::Inbound: return "INBOUND";
    case PtpLink::State::Connected: return "CONNECTED";
    case PtpLink::State::Disconnecting: return "DISCONNECTING";
    }
    return "?";
}

void PtpLink::send(PtpFrameType type, std::span<const uint8_t> data) { out_.sendFrame(type, data); }

// Setting stateSince_ anew also restarts the retry timer, which is how tick repeats the trigger
// every connectRetryMs.
void PtpLink::connect(PtpTime now) {
    out_.sendTrigger();
    state_ = State::Outbound;
    stateSince_ = now;
}

// Ignored unless a connection stands. The far station's answer ends the Disconnecting state;
// without one, tick ends it after responseMs.
void PtpLink::disconnect(PtpTime now) {
    if (state_ != State::Connected)
        return;
    const uint8_t reason[1] = {0}; // no more data to send
    send(PtpFrameType::DisconnectRequest, reason);
    state_ = State::Disconnecting;
    stateSince_ = now;
}

// Sending starts at sequence 0. A lastRxSequence_ of -1 equals neither data bit, so the first
// frame received is delivered whichever it carries. NPDUs still queued start to go out at once.
void PtpLink::connected(PtpTime now) {
    state_ = State::Connected;
    stateSince_ = lastHeard_ = lastSent_ = now;
    awaitingAck_ = false;
    txSequence_ = 0;
    lastRxSequence_ = -1;
    out_.note("PTP: connected");
    sendNext(now);
}

// queue_ is left as it is, so unacknowledged NPDUs wait for the next connection.
void PtpLink::lose(PtpTime now, const char* why) {
    out_.note(std::string("PTP: connection lost: ") + why);
    state_ = State::Disconnected;
    stateSince_ = now;
    awaitingAck_ = false;
}

void PtpLink::onTrigger(PtpTime now) {
    if (state_ == State::Connected || state_ == State::Disconnecting)
        return;
    // a station calls: ask it to connect
    send(PtpFrameType::ConnectRequest);
    state_ = State::Inbound;
    stateSince_ = now;
}

void PtpLink::onInvalidFrame(PtpTime) {}

void PtpLink::onFrame(const PtpFrame& f, PtpTime now) {
    // Each frame passed in holds off the inactivity timeout; a heartbeat has no other effect here.
    lastHeard_ = now;
    const auto type = static_cast<PtpFrameType>(f.type);
    switch (type) {
    // The side that answers counts as connected at once; the side that asked does so when the
    // answer arrives, and only while Inbound, so a stray Connect-Response changes nothing.
    case PtpFrameType::ConnectRequest:
        if (state_ == State::Connected)
            return;
        send(PtpFrameType::ConnectResponse);
        connected(now);
        return;
    case PtpFrameType::ConnectResponse:
        if (state_ == State::Inbound)
            connected(now);
        return;
    // Answered in every state, so a far station that repeats its request still gets its response.
    case PtpFrameType::DisconnectRequest:
        send(PtpFrameType::DisconnectResponse);
        if (state_ == State::Connected || state_ == State::Disconnecting)
            out_.note("PTP: the far station disconnects");
        state_ = State::Disconnected;
        stateSince_ = now;
        awaitingAck_ = false;
        return;
    case PtpFrameType::DisconnectResponse:
        if (state_ == State::Disconnecting) {
            out_.note("PTP: disconnected");
            state_ = State::Disconnected;
            stateSince_ = now;
        }
        return;
    case PtpFrameType::TestRequest: send(PtpFrameType::TestResponse, f.data); return;
    default: break;
    }
    if (state_ != State::Connected)
        return;
    switch (type) {
    case PtpFrameType::Data0:
    case PtpFrameType::Data1: {
        const int sequence = type == PtpFrameType::Data1 ? 1 : 0;
        // a repeat of the frame delivered last is acknowledged again, not delivered twice
        if (sequence != lastRxSequence_) {
            lastRxSequence_ = sequence;
            out_.deliver(f.data);
        }
        send(sequence ? PtpFrameType::DataAck1Xon : PtpFrameType::DataAck0Xon);
        return;
    }
    case PtpFrameType::DataAck0Xon:
    case PtpFrameType::DataAck1Xon:
    case PtpFrameType::DataAck0Xoff:
    case PtpFrameType::DataAck1Xoff: {
        // The low bit of the type is the sequence: DataAck1Xon (0x07) gives 1, DataAck0Xon (0x06)
        // gives 0. An acknowledgement with the other number is ignored, as it would remove a frame
        // that it does not confirm.
        const uint8_t sequence = (f.type & 1) ? 1 : 0;
        if (awaitingAck_ && sequence == txSequence_) {
            awaitingAck_ = false;
            queue_.pop_front();
            txSequence_ ^= 1;
            txTries_ = 0;
            sendNext(now);
        }
        return;
    }
    case PtpFrameType::DataNak0Xon:
    case PtpFrameType::DataNak1Xon:
    case PtpFrameType::DataNak0Xoff:
    case PtpFrameType::DataNak1Xoff:
        if (awaitingAck_) {
            awaitingAck_ = false; // sent again at once
            sendNext(now);
        }
        return;
    default: return;
    }
}

void PtpLink::sendNext(PtpTime now) {
    if (state_ != State::Connected || awaitingAck_ || queue_.empty())
        return;
    send(txSequence_ ? PtpFrameType::Data1 : PtpFrameType::Data0, queue_.front());
    awaitingAck_ = true;
    txSentAt_ = lastSent_ = now;
    ++txTries_;
}

bool PtpLink::enqueue(std::span<const uint8_t> npdu, PtpTime now) {
    if (npdu.empty() || npdu.size() > kPtpMaxData || queue_.size() >= kMaxQueued)
        return false;
    queue_.emplace_back(npdu.begin(), npdu.end());
    // While a frame awaits its acknowledgement the count belongs to that frame; resetting it here
    // would let steady traffic put off the retry limit.
    if (!awaitingAck_)
        txTries_ = 0;
    sendNext(now);
    return true;
}

void PtpLink::tick(PtpTime now) {
    switch (state_) {
    case State::Disconnected:
        return;
    case State::Outbound:
    case State::Inbound:
        if (now - stateSince_ >= ms(config_.connectRetryMs))
            connect(now);
        return;
    case State::Disconnecting:
        if (now - stateSince_ >= ms(config_.responseMs)) {
            state_ = State::Disconnected;
            stateSince_ = now;
        }
        return;
    case State::Connected:
        break;
    }
    if (now - lastHeard_ >= ms(config_.inactivityMs)) {
        lose(now, "nothing heard");
        connect(now);
        return;
    }
    if (awaitingAck_ && now - txSentAt_ >= ms(config_.responseMs)) {
        awaitingAck_ = false;
        // txTries_ counts sends, not repeats: with retries at 3 a frame goes out four times, and
        // the fourth timeout (4 > 3) drops it.
        if (txTries_ > config_.retries) {
            out_.note("PTP: a data frame was not acknowledged; dropped");
            queue_.pop_front();
            txTries_ = 0;
            txSequence_ ^= 1;
        }
        sendNext(now);
        return;
    }
    if (!awaitingAck_ && now - lastSent_ >= ms(config_.heartbeatMs)) {
        send(PtpFrameType::HeartbeatXon);
        lastSent_ = now;
    }
}

// Mirrors the conditions of tick. When connected, the earlier of two times wins: with the
// defaults, last heard at 0 s and last sent at 50 s, inactivity at 60 s comes before the heartbeat
// at 65 s.
PtpTime PtpLink::nextDeadline() const {
    switch (state_) {
    case State::Disconnected: return stateSince_ + ms(3600000);
    case State::Outbound:
    case State::Inbound: return stateSince_ + ms(config_.connectRetryMs);
    case State::Disconnecting: return stateSince_ + ms(config_.responseMs);
    case State::Connected: break;
    }
    PtpTime due = lastHeard_ + ms(config_.inactivityMs);
    if (awaitingAck_)
        due = std::min(due, txSentAt_ + ms(config_.responseMs));
    else
        due = std::min(due, lastSent_ + ms(config_.heartbeatMs));
    return due;
}

} // namespace stavik::net
