// The MS/TP master node state machine on a clock the test drives.
#include "net/mstp_master.h"

#include <gtest/gtest.h>

#include <vector>

using namespace stavik::net;
using Bytes = std::vector<uint8_t>;
using State = MstpMaster::State;

namespace {

constexpr MstpTime kMs = 1000;

struct Recorder : MstpMaster::Output {
    struct Sent {
        MstpFrameType type;
        uint8_t to;
        Bytes data;
    };
    std::vector<Sent> sent;
    std::vector<Bytes> delivered;
    MstpTime clock = 0;
    MstpTime sendFrame(MstpFrameType type, uint8_t to, std::span<const uint8_t> data) override {
        sent.push_back({type, to, Bytes(data.begin(), data.end())});
        return clock;
    }
    void deliver(uint8_t, std::span<const uint8_t> data, bool, bool) override {
        delivered.emplace_back(data.begin(), data.end());
        if (onDeliver)
            onDeliver();
    }
    void note(const std::string&) override {}
    std::function<void()> onDeliver;
};

struct MstpMasterMachine : testing::Test {
    Recorder out;
    MstpMasterConfig config = [] {
        MstpMasterConfig c;
        c.station = 1;
        c.maxMaster = 3;
        return c;
    }();
    std::unique_ptr<MstpMaster> m;
    void SetUp() override {
        m = std::make_unique<MstpMaster>(config, out);
        m->start(0);
    }
    void at(MstpTime t) {
        out.clock = t;
        m->tick(t);
    }
    void hear(MstpFrameType type, uint8_t to, uint8_t from, const Bytes& data = {}) {
        m->onOctets(8 + (data.empty() ? 0 : data.size() + 2), out.clock);
        m->onFrame(MstpFrame{static_cast<uint8_t>(type), to, from, data}, out.clock);
    }
    MstpFrameType lastType() const { return out.sent.back().type; }
    uint8_t lastTo() const { return out.sent.back().to; }
};

const Bytes kRequest = {0x01, 0x04, 0x02, 0x75, 0x01, 0x0C};
const Bytes kAnswer = {0x01, 0x00, 0x30, 0x01, 0x0C};

} // namespace

TEST_F(MstpMasterMachine, AloneItGeneratesATokenPollsEveryAddressAndBecomesSoleMaster) {
    at(499 * kMs);
    EXPECT_TRUE(out.sent.empty());
    // lost token: T_no_token plus one slot per station number
    at(500 * kMs);
    EXPECT_TRUE(out.sent.empty());
    at(510 * kMs);
    ASSERT_EQ(out.sent.size(), 1u);
    EXPECT_EQ(lastType(), MstpFrameType::PollForMaster);
    EXPECT_EQ(lastTo(), 2);
    // nobody answers within T_usage_timeout: the next addresses are polled, wrapping past Max_Master
    at(610 * kMs);
    EXPECT_EQ(lastTo(), 3);
    at(710 * kMs);
    EXPECT_EQ(lastTo(), 0);
    ASSERT_TRUE(m->enqueue(kMstpBroadcast, kAnswer, false, 710 * kMs));
    at(810 * kMs);
    EXPECT_TRUE(m->soleMaster());
    // as sole master it sends what is queued at once
    const auto data = std::find_if(out.sent.begin(), out.sent.end(),
                                   [](const auto& s) { return s.type == MstpFrameType::DataNotExpectingReply; });
    ASSERT_NE(data, out.sent.end());
    EXPECT_EQ(data->to, kMstpBroadcast);
    EXPECT_EQ(m->queued(), 0u);
}

TEST_F(MstpMasterMachine, PassesTheTokenToTheStationThatAnswersAndFindsAnotherWhenItLeaves) {
    at(510 * kMs);
    hear(MstpFrameType::ReplyToPollForMaster, 1, 2);
    EXPECT_EQ(lastType(), MstpFrameType::Token);
    EXPECT_EQ(lastTo(), 2);
    EXPECT_EQ(m->nextStation(), 2);
    EXPECT_EQ(m->state(), State::PassToken);
    // station 2 uses the token
    hear(MstpFrameType::Token, 3, 2);
    EXPECT_EQ(m->state(), State::Idle);

    // the token comes back: a queued request goes out and waits for its reply
    ASSERT_TRUE(m->enqueue(2, kRequest, true, out.clock));
    hear(MstpFrameType::Token, 1, 3);
    EXPECT_EQ(lastType(), MstpFrameType::DataExpectingReply);
    EXPECT_EQ(m->state(), State::WaitForReply);
    hear(MstpFrameType::DataNotExpectingReply, 1, 2, kAnswer);
    ASSERT_EQ(out.delivered.size(), 1u);
    EXPECT_EQ(out.delivered[0], kAnswer);
    EXPECT_EQ(lastType(), MstpFrameType::Token);
    EXPECT_EQ(lastTo(), 2);

    // station 2 leaves: one retry after T_usage_timeout, then a poll from the address after it
    const size_t before = out.sent.size();
    at(out.clock + 100 * kMs);
    EXPECT_EQ(out.sent.size(), before + 1);
    EXPECT_EQ(lastType(), MstpFrameType::Token);
    at(out.clock + 100 * kMs);
    EXPECT_EQ(lastType(), MstpFrameType::PollForMaster);
    EXPECT_EQ(lastTo(), 3);
    EXPECT_EQ(m->nextStation(), 1);
    hear(MstpFrameType::ReplyToPollForMaster, 1, 3);
    EXPECT_EQ(m->nextStation(), 3);
    EXPECT_EQ(lastTo(), 3);
}

TEST_F(MstpMasterMachine, AnswersRequestsAtOnceOrPostponesTheReply) {
    // the reply made while the request is handed up goes out straight away
    out.onDeliver = [&] { ASSERT_TRUE(m->enqueue(2, kAnswer, false, out.clock)); };
    hear(MstpFrameType::DataExpectingReply, 1, 2, kRequest);
    EXPECT_EQ(lastType(), MstpFrameType::DataNotExpectingReply);
    EXPECT_EQ(lastTo(), 2);
    EXPECT_EQ(m->state(), State::Idle);
    EXPECT_EQ(m->queued(), 0u);

    // no reply within T_reply_delay: Reply-Postponed, and the reply waits for the token
    out.onDeliver = nullptr;
    hear(MstpFrameType::DataExpectingReply, 1, 2, kRequest);
    EXPECT_EQ(m->state(), State::AnswerDataRequest);
    at(out.clock + 250 * kMs);
    EXPECT_EQ(lastType(), MstpFrameType::ReplyPostponed);
    ASSERT_TRUE(m->enqueue(2, kAnswer, false, out.clock));
    EXPECT_EQ(m->queued(), 1u);
    hear(MstpFrameType::Token, 1, 2);
    EXPECT_EQ(out.sent[out.sent.size() - 2].type, MstpFrameType::DataNotExpectingReply);

    // frames for others, broadcast requests and polls of other stations are not answered
    const size_t before = out.sent.size();
    hear(MstpFrameType::DataExpectingReply, kMstpBroadcast, 2, kRequest);
    hear(MstpFrameType::DataExpectingReply, 3, 2, kRequest);
    hear(MstpFrameType::PollForMaster, 3, 2);
    EXPECT_EQ(out.sent.size(), before);
    hear(MstpFrameType::PollForMaster, 1, 2);
    EXPECT_EQ(lastType(), MstpFrameType::ReplyToPollForMaster);
}

TEST_F(MstpMasterMachine, AReplyTimeoutOrAnotherTokenHolderEndsTheWait) {
    at(510 * kMs);
    hear(MstpFrameType::ReplyToPollForMaster, 1, 2);
    ASSERT_TRUE(m->enqueue(2, kRequest, true, out.clock));
    ASSERT_TRUE(m->enqueue(2, kRequest, true, out.clock));
    hear(MstpFrameType::Token, 1, 2);
    EXPECT_EQ(m->state(), State::WaitForReply);
    // T_reply_timeout: the token goes on, the second request waits for the next turn
    at(out.clock + 300 * kMs);
    EXPECT_EQ(lastType(), MstpFrameType::Token);
    EXPECT_EQ(m->queued(), 1u);
    hear(MstpFrameType::Token, 1, 2);
    EXPECT_EQ(m->state(), State::WaitForReply);
    // a frame between two other stations: someone else has a token, ours is dropped
    hear(MstpFrameType::Token, 3, 2);
    EXPECT_EQ(m->state(), State::Idle);
    // a damaged frame ends the wait like a timeout
    ASSERT_TRUE(m->enqueue(2, kRequest, true, out.clock));
    hear(MstpFrameType::Token, 1, 2);
    m->onInvalidFrame(out.clock);
    EXPECT_EQ(lastType(), MstpFrameType::Token);
}
