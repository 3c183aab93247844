// Send batches: grouping into segmented runs, and what receivers get from a
// real socket with and without segmentation offload.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "net/segment_runs.h"
#include "net/udp_socket.h"
#include "udp_peer.h"

using namespace stavik::net;
using namespace stavik::net::test;

namespace {
// Checks the planner that sorts a send batch into runs, then the socket that sends such batches.
// The planner tests go through plan(), which turns the flat output into lists of datagram indexes,
// first against a table and then against random batches. The socket tests send from a UdpSocket to
// UdpPeer receivers on loopback and compare the bytes and order that arrive, two of them with
// segmentation both on and off. kA and kB differ in port alone, which is enough to make them
// separate destinations.
const BipAddress kA{kLoopback, 1000}, kB{kLoopback, 2000};

struct Plan {
    std::vector<std::vector<uint16_t>> runs; // datagram indexes of each run
    std::vector<uint16_t> segments;
};

// Passing fewer limits than the planner takes is fine: the default argument leaves them at the
// values SegmentLimits gives itself.
Plan plan(const std::vector<BipAddress>& to, const std::vector<size_t>& lengths, const SegmentLimits& limits = {}) {
    // Both output arrays are as long as the batch, because in the worst case each datagram is a
    // run of its own.
    std::vector<uint16_t> order(to.size());
    std::vector<SegmentRun> runs(to.size());
    const size_t n = planSegmentRuns(to, lengths, order, runs, limits);
    Plan p;
    for (size_t r = 0; r < n; ++r) {
        // A run's begin and count address positions in order, not in the batch; the values found
        // there are the batch indexes. For kA, kB, kA, kB the order is 0, 2, 1, 3, so the second
        // run begins at position 2 and holds datagrams 1 and 3.
        p.runs.emplace_back(order.begin() + runs[r].begin, order.begin() + runs[r].begin + runs[r].count);
        p.segments.push_back(runs[r].segment);
    }
    return p;
}
} // namespace

TEST(SegmentRuns, GroupsEqualLengthsPerDestination) {
    struct Case {
        const char* what;
        std::vector<BipAddress> to;
        std::vector<size_t> lengths;
        std::vector<std::vector<uint16_t>> runs;
        SegmentLimits limits{};
    };
    // In the row with lengths 10, 12, 10, datagram 2 would fit datagram 0's run but would then
    // overtake datagram 1; it closes the run of 12 instead, as a shorter last segment. In the byte
    // limit row two datagrams make 40 of 50 bytes and a third would make 60, so it starts a new
    // run.
    const std::vector<Case> cases = {
        {"one destination", {kA, kA, kA}, {20, 20, 20}, {{0, 1, 2}}},
        {"two destinations interleaved", {kA, kB, kA, kB}, {20, 9, 20, 9}, {{0, 2}, {1, 3}}},
        {"a shorter one ends the run", {kA, kA, kA, kA}, {20, 20, 8, 20}, {{0, 1, 2}, {3}}},
        {"a longer one is not overtaken", {kA, kA, kA}, {10, 12, 10}, {{0}, {1, 2}}},
        {"too long to segment", {kA, kA}, {1500, 1500}, {{0}, {1}}},
        {"empty datagrams stay alone", {kA, kA, kA}, {0, 0, 5}, {{0}, {1}, {2}}},
        {"segment count limit", {kA, kA, kA}, {20, 20, 20}, {{0, 1}, {2}}, {2, 60000, 1472}},
        {"byte limit", {kA, kA, kA}, {20, 20, 20}, {{0, 1}, {2}}, {64, 50, 1472}},
    };
    for (const Case& c : cases) {
        const Plan p = plan(c.to, c.lengths, c.limits);
        EXPECT_EQ(p.runs, c.runs) << c.what;
        // The segment size of a run is the length of its first datagram, even when its last one is
        // shorter.
        for (size_t r = 0; r < p.runs.size(); ++r)
            EXPECT_EQ(p.segments[r], c.lengths[p.runs[r][0]]) << c.what;
    }
}

TEST(SegmentRuns, EveryDatagramOnceAndEachDestinationInOrder) {
    // The fixed seed gives the same batches on each execution, so a failing round number can be
    // reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const size_t n = 1 + random() % 64;
        std::vector<BipAddress> to(n);
        std::vector<size_t> lengths(n);
        for (size_t i = 0; i < n; ++i) {
            to[i] = {kLoopback, static_cast<uint16_t>(1 + random() % 4)};
            // About a quarter of the datagrams are 10 to 12 bytes and the rest 30, so runs are
            // often ended early by a shorter one and longer ones often follow.
            lengths[i] = random() % 4 == 0 ? 10 + random() % 3 : 30;
        }
        const Plan p = plan(to, lengths);
        std::vector<int> seen(n, 0);
        // The port alone can be the key because the destinations here share one IP address.
        std::map<uint16_t, int> last; // per port: last index sent
        for (size_t r = 0; r < p.runs.size(); ++r) {
            for (size_t k = 0; k < p.runs[r].size(); ++k) {
                const uint16_t i = p.runs[r][k];
                ++seen[i];
                EXPECT_EQ(to[i], to[p.runs[r][0]]);
                const bool last_in_run = k + 1 == p.runs[r].size();
                // Full segments may stand anywhere in a run, a shorter one only at its end: the
                // receiver's datagrams are cut at multiples of the segment size.
                EXPECT_TRUE(lengths[i] == p.segments[r] || (last_in_run && lengths[i] < p.segments[r]));
                auto it = last.find(to[i].port);
                if (it != last.end()) {
                    EXPECT_LT(it->second, i) << "round " << round;
                }
                last[to[i].port] = i;
            }
        }
        // A 0 here would be a lost datagram, a 2 one sent twice.
        EXPECT_EQ(seen, std::vector<int>(n, 1)) << "round " << round;
    }
}

TEST(UdpSocketBatch, ReceiversGetTheSameDatagramsWithOrWithoutSegmentation) {
    for (const bool segmentation : {true, false}) {
        UdpSocket socket;
        std::string error;
        ASSERT_TRUE(socket.open(kLoopback, 0, false, error)) << error;
        socket.setSegmentation(segmentation);
        // Read back after the request, since asking for segmentation does not mean getting it; the
        // closing check compares with this value.
        const bool used = socket.segmentation(); // false where the kernel lacks it
        UdpPeer a, b;
        std::vector<std::vector<uint8_t>> payloads;
        std::vector<UdpSocket::Outgoing> batch;
        std::map<uint16_t, std::vector<std::vector<uint8_t>>> expected;
        // 40 equal replies to a, a shorter one, then a longer one; b's in between
        for (int i = 0; i < 44; ++i) {
            const bool toB = i % 5 == 4;
            // Peer b gets lengths 8, 7, 9 in turn. Peer a gets 33 datagrams of 25 bytes, then 12
            // (i = 41), 25 and 90 (i = 43), so its sequence has both a shorter and a longer one
            // after equal ones.
            const size_t length = toB ? 7 + i % 3 : i == 41 ? 12 : i == 43 ? 90 : 25;
            payloads.emplace_back(length);
            // The first byte is i * 7 modulo 256, different for each of the 44 datagrams (i = 37
            // gives 259, so 3), which makes a swap of two equally long ones visible.
            for (size_t k = 0; k < length; ++k)
                payloads.back()[k] = static_cast<uint8_t>(i * 7 + k);
        }
        for (int i = 0; i < 44; ++i) {
            const UdpPeer& peer = i % 5 == 4 ? b : a;
            batch.push_back({peer.address(), payloads[i]});
            expected[peer.address().port].push_back(payloads[i]);
        }
        EXPECT_EQ(socket.sendMany(batch), batch.size());
        for (const UdpPeer* peer : {&a, &b}) {
            for (const auto& want : expected[peer->address().port]) {
                const auto got = peer->receive();
                ASSERT_TRUE(got) << "segmentation " << segmentation;
                EXPECT_EQ(got->bytes, want) << "segmentation " << segmentation;
                EXPECT_EQ(got->from, socket.localAddress());
            }
            // A short wait is enough to show that nothing extra, such as a repeated datagram, is
            // queued.
            EXPECT_FALSE(peer->receive(20)) << "segmentation " << segmentation;
        }
        EXPECT_EQ(socket.segmentation(), used) << "loopback takes segmented sends";
    }
}

TEST(UdpSocketBatch, AFailedDatagramDoesNotHoldBackTheRest) {
    for (const bool segmentation : {true, false}) {
        UdpSocket socket;
        std::string error;
        ASSERT_TRUE(socket.open(kLoopback, 0, false, error)) << error;
        socket.setSegmentation(segmentation);
        UdpPeer a;
        const BipAddress nowhere{kLoopback, 0}; // port 0 is refused by the kernel
        // Equal lengths let the good datagrams share a run; the different fill bytes tell them
        // apart on arrival.
        const std::vector<uint8_t> x(20, 1), y(20, 2), z(20, 3);
        // refused sends, single and joined, between good ones
        const std::vector<UdpSocket::Outgoing> batch = {{a.address(), x}, {nowhere, x}, {a.address(), y},
                                                        {nowhere, y},     {nowhere, y}, {a.address(), z}};
        // The result counts the datagrams that were sent, so the three refused ones are missing
        // from the six.
        EXPECT_EQ(socket.sendMany(batch), 3u) << "segmentation " << segmentation;
        for (const auto* want : {&x, &y, &z}) {
            const auto got = a.receive();
            ASSERT_TRUE(got) << "segmentation " << segmentation;
            EXPECT_EQ(got->bytes, *want) << "segmentation " << segmentation;
        }
    }
}

// Three equal lengths to one destination would make a single run by the planner's rules, but a
// broadcast listener must still get three separate datagrams.
TEST(UdpSocketBatch, EqualBroadcastsArriveOneByOne) {
    UdpSocket socket;
    std::string error;
    ASSERT_TRUE(socket.open(kLoopback, 0, false, error)) << error;
    UdpPeer listener(kLoopbackBroadcast, 0, true);
    ASSERT_TRUE(listener.bound());
    // The listener was bound to port 0, so the port to send to is known only after asking it.
    const BipAddress broadcast{kLoopbackBroadcast, listener.address().port};
    const std::vector<uint8_t> first(18, 0xA1), second(18, 0xB2), third(18, 0xC3);
    const std::vector<UdpSocket::Outgoing> batch = {{broadcast, first}, {broadcast, second}, {broadcast, third}};
    EXPECT_EQ(socket.sendMany(batch), 3u);
    for (const auto* want : {&first, &second, &third}) {
        const auto got = listener.receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, *want);
    }
    EXPECT_FALSE(listener.receive(20));
}
