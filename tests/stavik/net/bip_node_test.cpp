// The BACnet/IP link state: BBMD tables, broadcast distribution and foreign
// device registration, with time passed in.
#include "net/bip_node.h"

#include <gtest/gtest.h>

#include <vector>

using namespace stavik::net;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// Drives BipNode as a plain state machine, with no sockets and no waiting. The tests pass
// datagrams, their sender and the current time to handleDatagram and tick, and Recorder, the
// node's output, keeps what it would send, deliver or log. Expiry and renewal are reached by
// adding seconds to a start time. The small frame builders make both the input and the expected
// output. Tests often clear the sent list after their setup, so that the next check sees one
// step's datagrams.
struct Sent {
    BipAddress to;
    Bytes frame;
    uint8_t function() const { return frame.size() > 1 ? frame[1] : 0xFF; }
};

// The spans own nothing, so the callbacks copy their bytes to keep them after the call.
struct Recorder : BipNode::Output {
    std::vector<Sent> sent;
    std::vector<std::pair<BipAddress, Bytes>> delivered;
    std::vector<std::string> notes;
    void sendDatagram(const BipAddress& to, std::span<const uint8_t> d) override {
        sent.push_back({to, Bytes(d.begin(), d.end())});
    }
    void deliverNpdu(const BipAddress& from, std::span<const uint8_t> npdu, bool) override {
        delivered.emplace_back(from, Bytes(npdu.begin(), npdu.end()));
    }
    void note(const std::string& line) override { notes.push_back(line); }
    // Needs at least one sent datagram, since it looks at the last. For a Result frame it joins
    // bytes 4 and 5, so 81 00 00 06 00 30 gives 0x0030; another function gives 0xFFFF, which none
    // of the expected codes should match.
    uint16_t lastResult() const {
        const Bytes& f = sent.back().frame;
        return f[1] == 0 ? static_cast<uint16_t>(f[4] << 8 | f[5]) : 0xFFFF;
    }
    // Keeps the order of sending, so comparing with a list also pins the order of distribution.
    std::vector<BipAddress> destinations() const {
        std::vector<BipAddress> out;
        for (const auto& s : sent)
            out.push_back(s.to);
        return out;
    }
};

// Addresses are numbers with the first octet on top: 0x0A000001 is 10.0.0.1. kFd2 differs from
// kFd1 in its port too.
const BipAddress kSelf{0x0A000001, 47808};
const BipAddress kLocalBroadcast{0x0AFFFFFF, 47808};
const BipAddress kFd1{0xC0A80002, 47808};
const BipAddress kFd2{0xC0A80003, 47809};
const BipAddress kPeerBbmd{0xAC100001, 47808};
const Bytes kNpdu = {0x01, 0x00, 0x10, 0x08};

// Without an NPDU this gives a bare header, which is the whole of a Read-FDT or Read-BDT request.
Bytes frame(BvlcFunction f, std::span<const uint8_t> npdu = {}) {
    Bytes out(64);
    out.resize(encodeNpduFrame(out, f, npdu));
    return out;
}
Bytes registration(uint16_t ttl) {
    Bytes out(16);
    out.resize(encodeRegisterForeignDevice(out, ttl));
    return out;
}
// The address is the original sender written into the frame, which need not be the one the
// datagram comes from.
Bytes forwarded(const BipAddress& from) {
    Bytes out(64);
    out.resize(encodeForwardedNpdu(out, from, kNpdu));
    return out;
}

// maxFd of 0 leaves no room for foreign devices. The peers do not include the node itself; it adds
// its own entry when its table is read.
BipNodeConfig bbmdConfig(size_t maxFd, std::vector<BdtEntry> peers = {}) {
    BipNodeConfig c;
    c.self = kSelf;
    c.broadcast = kLocalBroadcast;
    c.maxForeignDevices = maxFd;
    c.bdtPeers = std::move(peers);
    return c;
}

} // namespace

TEST(BipNode, ForeignDeviceTableRegistrationLimitsAndExpiry) {
    Recorder out;
    BipNode node(bbmdConfig(1), out);
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    node.handleDatagram(t0, kFd1, registration(60));
    EXPECT_EQ(out.lastResult(), kResultSuccess);
    node.handleDatagram(t0, kFd2, registration(60)); // table full
    EXPECT_EQ(out.lastResult(), kRegisterForeignDeviceNak);
    // kFd1 already holds the single slot, and its renewal refreshes that entry instead of asking
    // for a second one.
    node.handleDatagram(t0 + 10s, kFd1, registration(60)); // a renewal always fits
    EXPECT_EQ(out.lastResult(), kResultSuccess);

    node.handleDatagram(t0 + 20s, kFd2, frame(BvlcFunction::ReadFdt));
    const auto ack = decodeBvlc(out.sent.back().frame);
    ASSERT_TRUE(ack);
    ASSERT_EQ(ack->function, static_cast<uint8_t>(BvlcFunction::ReadFdtAck));
    EXPECT_EQ(decodeFdtEntries(ack->table), (std::vector<FdtEntryWire>{{kFd1, 60, 80}})); // 10+60+30-20

    // TTL plus 30 s of grace, counted from the renewal
    node.tick(t0 + 99s);
    // Renewed at 10 s, the entry lasts until 10+60+30 = 100 s. Without the renewal it would have
    // gone at 90 s, so finding it at 99 s shows that the time was reset; at exactly 100 s it is
    // removed.
    EXPECT_EQ(node.fdt().size(), 1u);
    node.tick(t0 + 100s);
    EXPECT_EQ(node.fdt().size(), 0u);
}

TEST(BipNode, WithoutForeignDeviceRoomEveryTableRequestIsRefused) {
    Recorder out;
    BipNode node(bbmdConfig(0), out);
    const auto now = std::chrono::steady_clock::now();
    // Pairs a request with the refusal code that belongs to it. The Write-BDT frame carries one
    // whole entry of 10 bytes, so it is refused for what it asks and not for its form.
    const struct {
        Bytes request;
        uint16_t nak;
    } cases[] = {
        {registration(60), kRegisterForeignDeviceNak},
        {frame(BvlcFunction::ReadFdt), kReadFdtNak},
        {frame(BvlcFunction::ReadBdt), kReadBdtNak},
        {frame(BvlcFunction::DistributeBroadcastToNetwork, kNpdu), kDistributeBroadcastNak},
        {Bytes{0x81, 0x08, 0x00, 0x0A, 0xC0, 0xA8, 0x00, 0x02, 0xBA, 0xC0}, kDeleteFdtEntryNak},
        {Bytes{0x81, 0x01, 0x00, 0x0E, 0xC0, 0xA8, 0x00, 0x02, 0xBA, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}, kWriteBdtNak},
    };
    for (const auto& c : cases) {
        node.handleDatagram(now, kFd1, c.request);
        EXPECT_EQ(out.lastResult(), c.nak);
        EXPECT_EQ(out.sent.back().to, kFd1);
    }
    // The refused broadcast must not reach the local application either.
    EXPECT_TRUE(out.delivered.empty());
}

TEST(BipNode, DistributeBroadcastReachesEveryoneButTheSender) {
    Recorder out;
    BipNode node(bbmdConfig(4, {{kPeerBbmd, 0xFFFFFFFF}}), out);
    const auto now = std::chrono::steady_clock::now();
    // only a registered foreign device may ask
    node.handleDatagram(now, kFd1, frame(BvlcFunction::DistributeBroadcastToNetwork, kNpdu));
    EXPECT_EQ(out.lastResult(), kDistributeBroadcastNak);
    node.handleDatagram(now, kFd1, registration(60));
    node.handleDatagram(now, kFd2, registration(60));
    out.sent.clear();

    node.handleDatagram(now, kFd1, frame(BvlcFunction::DistributeBroadcastToNetwork, kNpdu));
    // Own subnet first, then the peer, then the other foreign device. kFd1 is left out because it
    // already has its own broadcast.
    EXPECT_EQ(out.destinations(), (std::vector<BipAddress>{kLocalBroadcast, kPeerBbmd, kFd2}));
    for (const auto& s : out.sent)
        EXPECT_EQ(s.frame, forwarded(kFd1));
    // Exactly one delivery also shows that the attempt refused before registration was not
    // delivered.
    ASSERT_EQ(out.delivered.size(), 1u);
    EXPECT_EQ(out.delivered[0].first, kFd1);
    EXPECT_EQ(out.delivered[0].second, kNpdu);

    // Delete-FDT-Entry takes a device out of the distribution
    Bytes del(16);
    del.resize(encodeDeleteFdtEntry(del, kFd2));
    // The entry to remove is named in the request, so kFd1 can delete the entry of kFd2.
    node.handleDatagram(now, kFd1, del);
    EXPECT_EQ(out.lastResult(), kResultSuccess);
    out.sent.clear();
    node.handleDatagram(now, kFd1, frame(BvlcFunction::DistributeBroadcastToNetwork, kNpdu));
    EXPECT_EQ(out.destinations(), (std::vector<BipAddress>{kLocalBroadcast, kPeerBbmd}));
}

TEST(BipNode, BroadcastDistributionBetweenBbmds) {
    Recorder out;
    // one peer that is sent to directly, one whose subnet gets a directed broadcast
    const BdtEntry direct{kPeerBbmd, 0xFFFFFFFF};
    // The mask decides where a forward goes: the host bits it leaves open are set to one.
    // 0xAC110001 with 0xFFFFFF00 becomes 0xAC1100FF, while a mask of all ones leaves the peer's
    // own address.
    const BdtEntry subnet{{0xAC110001, 47808}, 0xFFFFFF00};
    BipNode node(bbmdConfig(2, {direct, subnet}), out);
    const auto now = std::chrono::steady_clock::now();
    node.handleDatagram(now, kFd1, registration(60));
    out.sent.clear();

    // a local broadcast goes on to the peers and the foreign devices
    const BipAddress local{0x0A000007, 47808};
    node.handleDatagram(now, local, frame(BvlcFunction::OriginalBroadcastNpdu, kNpdu));
    // The local broadcast address is missing on purpose: that subnet heard the original, and
    // sending it there again would double it.
    EXPECT_EQ(out.destinations(), (std::vector<BipAddress>{kPeerBbmd, {0xAC1100FF, 47808}, kFd1}));
    EXPECT_EQ(out.sent[0].frame, forwarded(local));
    ASSERT_EQ(out.delivered.size(), 1u);

    // a peer's forward sent straight to us is broadcast here and sent to our foreign devices
    out.sent.clear();
    const BipAddress remote{0xAC100009, 47808};
    node.handleDatagram(now, kPeerBbmd, forwarded(remote));
    // No peer is in the list. A forward is not passed on to other BBMDs, or broadcasts could
    // circle between them.
    EXPECT_EQ(out.destinations(), (std::vector<BipAddress>{kLocalBroadcast, kFd1}));
    EXPECT_EQ(out.delivered.back().first, remote);

    // Read-BDT lists this BBMD first
    node.handleDatagram(now, kFd1, frame(BvlcFunction::ReadBdt));
    const auto ack = decodeBvlc(out.sent.back().frame);
    ASSERT_TRUE(ack);
    EXPECT_EQ(decodeBdtEntries(ack->table), (std::vector<BdtEntry>{{kSelf, 0xFFFFFFFF}, direct, subnet}));

    // our own broadcast coming back from the wire is not delivered twice
    const size_t before = out.delivered.size();
    // The datagram comes from the peer, so the node has to know its own broadcast by the original
    // source inside the frame.
    node.handleDatagram(now, kPeerBbmd, forwarded(kSelf));
    EXPECT_EQ(out.delivered.size(), before);
}

TEST(BipNode, ForeignDeviceRegistersRenewsAndDistributesItsBroadcasts) {
    Recorder out;
    BipNodeConfig c;
    c.self = kFd1;
    c.broadcast = {0xC0A800FF, 47808};
    // With a BBMD address and a TTL set, the node acts as a foreign device, and its first tick
    // registers at once.
    c.bbmd = kSelf;
    c.foreignTtl = 60;
    BipNode node(c, out);
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    node.tick(t0);
    ASSERT_EQ(out.sent.size(), 1u);
    EXPECT_EQ(out.sent[0].to, kSelf);
    EXPECT_EQ(out.sent[0].frame, registration(60));
    // Sending the request is not enough; the node counts as registered when the BBMD's success
    // result arrives.
    EXPECT_FALSE(node.registered());

    Bytes ok(8);
    ok.resize(encodeResult(ok, kResultSuccess));
    node.handleDatagram(t0, {0x01020304, 47808}, ok); // not from the BBMD: ignored
    EXPECT_FALSE(node.registered());
    node.handleDatagram(t0, kSelf, ok);
    EXPECT_TRUE(node.registered());

    // renewed before the TTL runs out, not earlier than needed
    node.tick(t0 + 29s);
    // Renewal is due at half the TTL, 30 s of 60: one second earlier the count is still 1.
    EXPECT_EQ(node.registrationsSent(), 1);
    node.tick(t0 + 30s);
    EXPECT_EQ(node.registrationsSent(), 2);
    EXPECT_EQ(out.sent.back().frame, registration(60));

    // broadcasts go to the BBMD for distribution
    out.sent.clear();
    // A null destination means broadcast. It goes to the BBMD, not to the local broadcast address
    // set above.
    ASSERT_TRUE(node.sendNpdu(nullptr, kNpdu));
    ASSERT_EQ(out.sent.size(), 1u);
    EXPECT_EQ(out.sent[0].to, kSelf);
    EXPECT_EQ(out.sent[0].frame, frame(BvlcFunction::DistributeBroadcastToNetwork, kNpdu));

    // a refusal is noted once and the registration goes on being retried
    Bytes nak(8);
    nak.resize(encodeResult(nak, kRegisterForeignDeviceNak));
    node.handleDatagram(t0 + 31s, kSelf, nak);
    node.handleDatagram(t0 + 31s, kSelf, nak);
    EXPECT_FALSE(node.registered());
    EXPECT_EQ(std::count_if(out.notes.begin(), out.notes.end(),
                            [](const std::string& n) { return n.find("refused") != std::string::npos; }),
              1);
    // The last request went out at 30 s, so the next is due at 60 s; the refusals at 31 s neither
    // stop nor hasten it.
    node.tick(t0 + 60s);
    EXPECT_EQ(node.registrationsSent(), 3);
}

TEST(BipNode, MalformedDatagramsAreDroppedWithANote) {
    Recorder out;
    BipNode node(bbmdConfig(4), out);
    // The header claims 0x0020 = 32 bytes but the datagram has 5, so it is dropped without an
    // answer.
    node.handleDatagram(std::chrono::steady_clock::now(), kFd1, Bytes{0x81, 0x0A, 0x00, 0x20, 0x01});
    EXPECT_TRUE(out.sent.empty());
    EXPECT_TRUE(out.delivered.empty());
    ASSERT_EQ(out.notes.size(), 1u);
    EXPECT_NE(out.notes[0].find("length"), std::string::npos);
}
