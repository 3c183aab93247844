/*
 * Runs the token-passing rules of an MS/TP master station as a state machine. Line activity comes
 * in through onOctets(), onFrame() and onInvalidFrame(), the passing of time through tick(), and
 * outgoing data through enqueue(); frames and deliveries leave through out_. Data waits in a queue
 * for the token, except for a prompt answer to a request. With the token, useToken() and
 * doneWithToken() alternate until a reply is awaited, a poll is sent or the token is passed on.
 * The caller asks nextDeadline() when tick() is needed next.
 */
#include "net/mstp_master.h"

#include <algorithm>

namespace stavik::net {

const char* toString(MstpMaster::State s) {
    switch (s) {
    case MstpMaster::State::Initialize: return "INITIALIZE";
    case MstpMaster::State::Idle: return "IDLE";
    case MstpMaster::State::UseToken: return "USE_TOKEN";
    case MstpMaster::State::WaitForReply: return "WAIT_FOR_REPLY";
    case MstpMaster::State::DoneWithToken: return "DONE_WITH_TOKEN";
    case MstpMaster::State::PassToken: return "PASS_TOKEN";
    case MstpMaster::State::NoToken: return "NO_TOKEN";
    case MstpMaster::State::PollForMaster: return "POLL_FOR_MASTER";
    case MstpMaster::State::AnswerDataRequest: return "ANSWER_DATA_REQUEST";
    }
    return "?";
}

MstpMaster::MstpMaster(const MstpMasterConfig& config, Output& output)
    : config_(config), out_(output), ts_(config.station), ns_(config.station), ps_(config.station) {}

void MstpMaster::start(MstpTime now) {
    ns_ = ts_;
    ps_ = ts_;
    tokenCount_ = config_.poll; // poll for successors at the first token
    soleMaster_ = false;
    // Silence is counted from here, so we listen for the full no-token time before making a token
    // of our own.
    silenceStart_ = now;
    state_ = State::Idle;
}

void MstpMaster::send(MstpFrameType type, uint8_t destination, std::span<const uint8_t> data) {
    // The returned time is the reckoned end of our frame and may lie ahead of now, so timeouts run
    // from the last octet sent.
    silenceStart_ = out_.sendFrame(type, destination, data);
}

void MstpMaster::sendToken(uint8_t to) {
    retryCount_ = 0;
    eventCount_ = 0;
    send(MstpFrameType::Token, to);
    state_ = State::PassToken;
}

void MstpMaster::sendPollForMaster(uint8_t to) {
    retryCount_ = 0;
    send(MstpFrameType::PollForMaster, to);
    state_ = State::PollForMaster;
}

// station is a copy, so a caller may pass ns_ although it is reset here. ns_ == ts_ stands for no
// known successor.
void MstpMaster::pollForSuccessorAfter(uint8_t station) {
    ps_ = after(station);
    ns_ = ts_;
    tokenCount_ = 0;
    eventCount_ = 0;
    sendPollForMaster(ps_);
}

void MstpMaster::onOctets(size_t count, MstpTime now) {
    // Takes the later time, because silenceStart_ can lie in the future while our own frame is
    // going out.
    silenceStart_ = std::max(silenceStart_, now);
    eventCount_ += count;
    // another station has taken up the token we passed, or started one
    if ((state_ == State::PassToken || state_ == State::NoToken) &&
        eventCount_ > static_cast<size_t>(config_.minOctets))
        state_ = State::Idle;
}

void MstpMaster::onInvalidFrame(MstpTime now) {
    switch (state_) {
    case State::WaitForReply:
        // A damaged reply ends the wait, but frameCount_ is left alone, so more queued frames may
        // follow under this token.
        state_ = State::DoneWithToken;
        runTokenStates(now);
        break;
    case State::PollForMaster: pollTimedOut(); runTokenStates(now); break;
    default: break;
    }
}

void MstpMaster::onFrame(const MstpFrame& f, MstpTime now) {
    if (f.source == ts_ && f.type != static_cast<uint8_t>(MstpFrameType::Token)) {
        if (ownAddressFrames_++ == 0)
            out_.note("MS/TP: another station sends with our address " + std::to_string(ts_));
    }
    const bool forUs = f.destination == ts_;
    switch (state_) {
    case State::WaitForReply: {
        const auto type = static_cast<MstpFrameType>(f.type);
        if (forUs && (type == MstpFrameType::DataNotExpectingReply || type == MstpFrameType::TestResponse)) {
            if (type == MstpFrameType::DataNotExpectingReply)
                out_.deliver(f.source, f.data, false, false);
            state_ = State::DoneWithToken;
        } else if (forUs && type == MstpFrameType::ReplyPostponed) {
            // The reply has been put off by the other station, so the token is not held for it any
            // longer.
            state_ = State::DoneWithToken;
        } else {
            state_ = State::Idle; // someone else holds a token: drop ours
            return;
        }
        runTokenStates(now);
        return;
    }
    case State::PollForMaster:
        if (forUs && f.type == static_cast<uint8_t>(MstpFrameType::ReplyToPollForMaster)) {
            soleMaster_ = false;
            ns_ = f.source;
            ps_ = ts_;
            tokenCount_ = 0;
            out_.note("MS/TP: station " + std::to_string(ns_) + " answers the poll for master; it is our successor");
            sendToken(ns_);
        } else {
            state_ = State::Idle;
        }
        return;
    case State::AnswerDataRequest:
        // the line went on without our answer
        state_ = State::Idle;
        handleIdleFrame(f, now);
        return;
    default:
        state_ = State::Idle;
        handleIdleFrame(f, now);
        return;
    }
}

void MstpMaster::handleIdleFrame(const MstpFrame& f, MstpTime now) {
    const bool forUs = f.destination == ts_;
    const bool broadcast = f.destination == kMstpBroadcast;
    switch (static_cast<MstpFrameType>(f.type)) {
    case MstpFrameType::Token:
        if (!forUs)
            return;
        frameCount_ = 0;
        soleMaster_ = false;
        state_ = State::UseToken;
        runTokenStates(now);
        return;
    case MstpFrameType::PollForMaster:
        if (forUs)
            send(MstpFrameType::ReplyToPollForMaster, f.source);
        return;
    case MstpFrameType::DataNotExpectingReply:
        if (forUs || broadcast)
            out_.deliver(f.source, f.data, broadcast, false);
        return;
    case MstpFrameType::DataExpectingReply:
        if (!forUs)
            return; // a broadcast asking for a reply is not wanted
        // Set before deliver(), because the receiver may answer from within it, and enqueue()
        // looks at state_, requester_ and answerStart_ to send that answer at once.
        state_ = State::AnswerDataRequest;
        requester_ = f.source;
        answerStart_ = now;
        out_.deliver(f.source, f.data, false, true);
        return;
    case MstpFrameType::TestRequest:
        if (forUs)
            send(MstpFrameType::TestResponse, f.source, f.data);
        return;
    default: return;
    }
}

bool MstpMaster::enqueue(uint8_t destination, std::span<const uint8_t> npdu, bool expectingReply, MstpTime now) {
    if (npdu.size() > kMstpMaxData || npdu.empty())
        return false;
    // The requester is waiting on the line, so a plain frame for it goes out without the token
    // until the reply delay has run out; after that it is queued like the rest.
    if (state_ == State::AnswerDataRequest && destination == requester_ && !expectingReply &&
        now - answerStart_ < ms(config_.replyDelayMs)) {
        send(MstpFrameType::DataNotExpectingReply, destination, npdu);
        state_ = State::Idle;
        return true;
    }
    if (queue_.size() >= kMaxQueued)
        return false;
    // No station answers a broadcast, so waiting for a reply would only run into the timeout.
    queue_.push_back({destination, expectingReply && destination != kMstpBroadcast, {npdu.begin(), npdu.end()}});
    return true;
}

void MstpMaster::useToken() {
    if (queue_.empty()) {
        // Counts the token as used up; otherwise doneWithToken() would send us straight back here.
        frameCount_ = config_.maxInfoFrames;
        state_ = State::DoneWithToken;
        return;
    }
    const Pending p = std::move(queue_.front());
    queue_.pop_front();
    ++frameCount_;
    if (p.expectingReply) {
        send(MstpFrameType::DataExpectingReply, p.destination, p.data);
        state_ = State::WaitForReply;
    } else {
        send(MstpFrameType::DataNotExpectingReply, p.destination, p.data);
        state_ = State::DoneWithToken;
    }
}

void MstpMaster::doneWithToken() {
    if (frameCount_ < config_.maxInfoFrames) {
        state_ = State::UseToken;
        return;
    }
    if (!soleMaster_ && ns_ == ts_) {
        // no successor known: look for one
        ps_ = after(ts_);
        sendPollForMaster(ps_);
        return;
    }
    // With poll 50 the token is simply passed on while the count is below 49. After that the count
    // stays at its limit while the gap is polled, one address per token: station 3 with successor
    // 7 tries 4, 5 and 6, and only then does the count start again.
    if (tokenCount_ < config_.poll - 1) {
        ++tokenCount_;
        if (soleMaster_) {
            frameCount_ = 0;
            state_ = State::UseToken;
            return;
        }
        sendToken(ns_);
        return;
    }
    if (after(ps_) != ns_) {
        // maintenance poll of the next address between us and our successor
        ps_ = after(ps_);
        sendPollForMaster(ps_);
        return;
    }
    if (!soleMaster_) {
        ps_ = ts_;
        tokenCount_ = 1;
        sendToken(ns_);
        return;
    }
    // A sole master that has come round to its own address starts over with the next one, so
    // stations that join later are found.
    ps_ = after(ns_);
    ns_ = ts_;
    tokenCount_ = 1;
    sendPollForMaster(ps_);
}

void MstpMaster::runTokenStates(MstpTime) {
    // USE_TOKEN and DONE_WITH_TOKEN act at once; at most a few rounds per frame sent
    for (int guard = 0; guard < 4 * (config_.maxInfoFrames + config_.poll) + 8; ++guard) {
        if (state_ == State::UseToken)
            useToken();
        else if (state_ == State::DoneWithToken)
            doneWithToken();
        else
            return;
    }
}

// What silence means depends on why we polled: a sole master goes back to using its token, a
// maintenance poll ends by passing the token, and a search moves to the next address until it
// comes round to our own.
void MstpMaster::pollTimedOut() {
    if (soleMaster_) {
        frameCount_ = 0;
        state_ = State::UseToken;
    } else if (ns_ != ts_) {
        sendToken(ns_); // done polling: on to the successor we know
    } else if (after(ps_) != ts_) {
        ps_ = after(ps_);
        sendPollForMaster(ps_);
    } else {
        if (!soleMaster_)
            out_.note("MS/TP: no other master answers; station " + std::to_string(ts_) + " is the sole master");
        soleMaster_ = true;
        frameCount_ = 0;
        state_ = State::UseToken;
    }
}

void MstpMaster::tick(MstpTime now) {
    switch (state_) {
    case State::Idle:
        if (silence(now) >= ms(config_.noTokenMs)) {
            eventCount_ = 0;
            state_ = State::NoToken;
        } else {
            return;
        }
        [[fallthrough]];
    case State::NoToken:
        // The slot time staggers the stations so that the lowest address acts first: with
        // noTokenMs 500 and slotMs 10, station 0 waits 500 ms and station 5 waits 550. Enough
        // octets from the first one take the others back to IDLE.
        if (silence(now) >= ms(config_.noTokenMs) + ms(config_.slotMs) * ts_) {
            out_.note("MS/TP: token lost, station " + std::to_string(ts_) + " generates one");
            pollForSuccessorAfter(ts_);
        }
        return;
    case State::WaitForReply:
        if (silence(now) >= ms(config_.replyTimeoutMs)) {
            // Unlike after a damaged reply, the token counts as used up, so no more queued frames
            // follow under it.
            frameCount_ = config_.maxInfoFrames;
            state_ = State::DoneWithToken;
            runTokenStates(now);
        }
        return;
    case State::PassToken:
        if (silence(now) < ms(config_.usageTimeoutMs))
            return;
        if (retryCount_ < config_.retryToken) {
            // sendToken() clears retryCount_, so the count is kept aside and put back. With
            // retryToken 1 the token is sent twice before the successor is given up.
            const int retries = retryCount_ + 1;
            sendToken(ns_);
            retryCount_ = retries;
            return;
        }
        out_.note("MS/TP: station " + std::to_string(ns_) + " does not take the token; looking for a new successor");
        pollForSuccessorAfter(ns_);
        return;
    case State::PollForMaster:
        if (silence(now) >= ms(config_.usageTimeoutMs)) {
            pollTimedOut();
            runTokenStates(now);
        }
        return;
    case State::AnswerDataRequest:
        if (now - answerStart_ >= ms(config_.replyDelayMs)) {
            // Frees the requester from waiting; an answer that comes later finds the state IDLE
            // and goes into the queue.
            send(MstpFrameType::ReplyPostponed, requester_);
            state_ = State::Idle;
        }
        return;
    case State::Initialize:
    case State::UseToken:
    case State::DoneWithToken: return;
    }
}

// Must mirror the limits in tick(): too early a time makes the timer fire for nothing, too late a
// one delays the step.
MstpTime MstpMaster::nextDeadline() const {
    switch (state_) {
    case State::Idle: return silenceStart_ + ms(config_.noTokenMs);
    case State::NoToken: return silenceStart_ + ms(config_.noTokenMs) + ms(config_.slotMs) * ts_;
    case State::WaitForReply: return silenceStart_ + ms(config_.replyTimeoutMs);
    case State::PassToken:
    case State::PollForMaster: return silenceStart_ + ms(config_.usageTimeoutMs);
    case State::AnswerDataRequest: return answerStart_ + ms(config_.replyDelayMs);
    default: return silenceStart_;
    }
}

} // namespace stavik::net
