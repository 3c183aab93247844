// The application layer's transactions over a recording transport: segmented
// replies with windows and timeouts, segmented requests, duplicates, and the
// replies to what it does not serve.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/apdu.h"
#include "app/application_layer.h"
#include "codec/bacnet_enums.h"
#include "service_fixture.h"
#include "services/read_property.h"

namespace stavik::test {
namespace {

// Stands in for the network: it keeps each APDU with its destination. The lock is needed because
// the loop's thread sends while the test's thread reads.
class RecordingTransport : public ApduTransport {
public:
    // Copies the octets, as the span need not stay valid after the call.
    bool send(const BacnetAddress& to, std::span<const uint8_t> apdu, bool) override {
        std::lock_guard lock(mutex);
        sent.emplace_back(to, std::vector<uint8_t>(apdu.begin(), apdu.end()));
        return true;
    }
    // The same limit for each peer, so a smaller segment size can only come from the request, such
    // as the 480 in the window test.
    size_t maxApdu(const BacnetAddress&) const override { return 1476; }
    // Empties the record, so each call returns just what was sent since the last one. Destinations
    // are dropped; a test that needs them reads sent under the lock.
    std::vector<std::vector<uint8_t>> take() {
        std::lock_guard lock(mutex);
        std::vector<std::vector<uint8_t>> out;
        for (auto& [to, bytes] : sent)
            out.push_back(std::move(bytes));
        sent.clear();
        return out;
    }
    std::mutex mutex;
    std::vector<std::pair<BacnetAddress, std::vector<uint8_t>>> sent;
};

// Runs a real ApplicationLayer on its own loop, with the test playing the remote peer. Tests read
// the transport right after deliver(), so they depend on invoke() returning only once the call has
// run.
class AppLayerTest : public ::testing::Test {
protected:
    // The 600 objects exist to make Object_List long: an encoded object identifier takes 5 octets,
    // so the list needs at least 3000, more than one APDU of 1476 can hold.
    AppLayerTest() : db(kDevice), app(loop, transport, db, log) {
        for (uint32_t i = 1; i <= 600; ++i)
            db.create(2, i, "AV " + std::to_string(i));
        peer.port = 0;
        peer.macLen = 6;
        peer.mac = {127, 0, 0, 1, 0x12, 0x34};
        loop.start();
        loop.invoke([&] { app.start(); });
        // Adds up changed properties, not change sets, so tests can tell how many writes really
        // took effect.
        app.setChangeListener([&](const ChangeSet& c) { reported += c.properties.size(); });
    }
    // The application is stopped on the loop's thread, which must still be running to do it; the
    // loop stops after that.
    ~AppLayerTest() override {
        loop.invoke([&] { app.stop(); });
        loop.stop();
    }
    void deliver(const std::vector<uint8_t>& apdu) {
        loop.invoke([&] { app.onApdu(peer, apdu); });
    }
    // The defaults describe a client that takes long segmented replies; tests lower one limit at a
    // time to force another outcome.
    static std::vector<uint8_t> Confirmed(uint8_t invoke, uint8_t service, const std::vector<uint8_t>& data,
                                          bool segmentedOk = true, uint16_t maxApdu = 1476, uint8_t maxSegments = 64) {
        std::vector<uint8_t> a;
        apdu::ConfirmedHeader(a, invoke, service, maxApdu, maxSegments, segmentedOk);
        a.insert(a.end(), data.begin(), data.end());
        return a;
    }
    static apdu::Header Decode(const std::vector<uint8_t>& bytes) {
        apdu::Header h;
        EXPECT_TRUE(apdu::Decode(bytes, h));
        return h;
    }
    void setDeviceUnsigned(uint32_t property, uint32_t v) { db.device().set(property, Value::Unsigned(v)); }

    // The order of these members matters: app is built from the loop, transport, database and log,
    // so it must come after them and be destroyed before them.
    IoLoop loop;
    RecordingTransport transport;
    ObjectDatabase db;
    StackLog log;
    ApplicationLayer app;
    BacnetAddress peer;
    size_t reported = 0;
};

// Plays a client that acknowledges window by window, then compares the joined payloads with the
// reply the handler gives directly.
TEST_F(AppLayerTest, SegmentedReplyFollowsTheClientsWindow) {
    // The limit of 480 octets forces many segments: 3000 octets or more need at least seven,
    // numbered 0 to 6.
    deliver(Confirmed(5, service::kReadProperty, ReadRequest(8, kDevice, prop::kObjectList), true, 480));
    auto first = transport.take();
    ASSERT_EQ(first.size(), 1u); // the first segment goes alone
    apdu::Header h = Decode(first[0]);
    ASSERT_EQ(h.type, pdu::kComplexAck);
    ASSERT_TRUE(h.segmented && h.moreFollows);
    EXPECT_EQ(first[0].size(), 480u);
    std::vector<uint8_t> whole(h.payload.begin(), h.payload.end());
    uint8_t last = 0;
    bool done = false;
    while (!done) {
        std::vector<uint8_t> ack;
        // Acknowledges everything up to last and offers a window of 4. Acknowledging 0 brings
        // segments 1 to 4, acknowledging 4 brings those from 5 on.
        apdu::SegmentAck(ack, 5, last, 4, false, false);
        deliver(ack);
        auto window = transport.take();
        ASSERT_FALSE(window.empty());
        ASSERT_LE(window.size(), 4u);
        for (const auto& segment : window) {
            h = Decode(segment);
            // The cast matters because sequence numbers are one octet and go from 255 back to 0.
            ASSERT_EQ(h.sequenceNumber, static_cast<uint8_t>(last + 1));
            last = h.sequenceNumber;
            whole.insert(whole.end(), h.payload.begin(), h.payload.end());
            done = !h.moreFollows;
        }
    }
    std::vector<uint8_t> finalAck;
    // The last segment needs its acknowledgement too; only then does the layer forget the
    // transaction, as the count below shows.
    apdu::SegmentAck(finalAck, 5, last, 4, false, false);
    deliver(finalAck);
    size_t active = 1;
    loop.invoke([&] { active = app.activeSegmentedReplies(); });
    EXPECT_EQ(active, 0u);

    ChangeSet changes;
    FakeHost host;
    // Calls the service handler without any transport, which gives the unsegmented data to compare
    // with.
    ServiceContext ctx{db, changes, peer, host};
    ServiceReply direct;
    const auto request = ReadRequest(8, kDevice, prop::kObjectList);
    HandleReadProperty(ctx, request, direct);
    EXPECT_EQ(whole, direct.data);
    EXPECT_GT(last, 4); // it took several windows
}

// With a timeout of 30 ms and one retry, segment 0 goes out at 0, again at about 30, and the reply
// is dropped at about 60. The test looks at 45 ms, between the two, and again at about 105.
TEST_F(AppLayerTest, SegmentTimeoutResendsTheWindowThenGivesUp) {
    setDeviceUnsigned(prop::kApduSegmentTimeout, 30);
    setDeviceUnsigned(prop::kNumberOfApduRetries, 1);
    deliver(Confirmed(9, service::kReadProperty, ReadRequest(8, kDevice, prop::kObjectList)));
    ASSERT_EQ(transport.take().size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    EXPECT_EQ(transport.take().size(), 1u); // segment 0 again
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    bool gone = false;
    loop.invoke([&] { gone = app.activeSegmentedReplies() == 0; });
    EXPECT_TRUE(gone);
}

TEST_F(AppLayerTest, LongRepliesThatCannotBeSegmentedAreAborted) {
    // the same too-long Object_List, read alone or among others: the same reason
    struct Case {
        bool segmentedOk;
        uint8_t maxSegments;
        uint8_t reason;
    };
    // The second case does accept segments, but two of at most 1476 octets carry no more than
    // 2952, less than the 3000 the list needs.
    const Case cases[] = {{false, 64, abort_reason::kSegmentationNotSupported},
                          {true, 2, abort_reason::kBufferOverflow}};
    const std::vector<uint8_t> multiple = Req().oid(0, 8, kDevice).open(1).u(0, prop::kObjectList).close(1);
    for (const auto& c : cases) {
        for (const auto& [service, request] :
             {std::pair{service::kReadProperty, ReadRequest(8, kDevice, prop::kObjectList)},
              std::pair{service::kReadPropertyMultiple, multiple}}) {
            deliver(Confirmed(3, service, request, c.segmentedOk, 1476, c.maxSegments));
            auto out = transport.take();
            ASSERT_EQ(out.size(), 1u);
            const apdu::Header h = Decode(out[0]);
            EXPECT_EQ(h.type, pdu::kAbort) << int(service);
            // For an abort the decoded header carries the reason in its service field.
            EXPECT_EQ(h.service, c.reason) << int(service) << (c.segmentedOk ? " segmented" : "");
        }
    }
}

// Sends 200 Who-Is requests and checks that the answers are limited, with broadcast and direct
// ones counted apart. Both kinds must occur at least once, so silence would fail too.
TEST_F(AppLayerTest, AFloodOfWhoIsGetsFewAnswers) {
    size_t broadcast = 0, direct = 0;
    for (int i = 0; i < 200; ++i)
        deliver({0x10, service::kWhoIs});
    // Reads the record directly because take() would lose the destinations.
    std::lock_guard lock(transport.mutex);
    for (const auto& [to, bytes] : transport.sent)
        (to.isBroadcast() ? broadcast : direct)++;
    EXPECT_GE(broadcast, 1u);
    EXPECT_LE(broadcast, 3u);
    EXPECT_GE(direct, 1u);
    EXPECT_LE(direct, 60u);
}

TEST_F(AppLayerTest, SegmentedRequestIsReassembledAcknowledgedAndCarriedOut) {
    // a WritePropertyMultiple of 40 descriptions, cut into segments of 100 octets
    Req r;
    for (uint32_t i = 1; i <= 40; ++i)
        r.oid(0, 2, i).open(1).u(0, prop::kDescription).open(2).text("description " + std::to_string(i)).close(2).close(1);
    const std::vector<uint8_t>& data = r.bytes;
    // Rounds up, so a shorter last piece still gets a segment: 250 octets would make (250 + 99) /
    // 100 = 3.
    const size_t chunk = 100, count = (data.size() + chunk - 1) / chunk;
    // Keeps segment 1, which is repeated below, away from the end of the request.
    ASSERT_GT(count, 3u);
    for (size_t s = 0; s < count; ++s) {
        // The first octet joins the segmented flag 0x08, more-follows 0x04 and
        // segmented-reply-accepted 0x02: 0x0E for all but the last segment, 0x0A for that one.
        // Then come the size limits, invoke id 7, the sequence number and a proposed window of 2.
        std::vector<uint8_t> a = {static_cast<uint8_t>(0x08 | (s + 1 < count ? 0x04 : 0) | 0x02), 0x05, 7,
                                  static_cast<uint8_t>(s), 2, service::kWritePropertyMultiple};
        a.insert(a.end(), data.begin() + static_cast<long>(s * chunk),
                 data.begin() + static_cast<long>(std::min(data.size(), (s + 1) * chunk)));
        deliver(a);
        if (s == 1) { // a repeated segment is answered with a negative ack
            deliver(a);
            // Earlier acknowledgements are in this list as well, so only the newest entry answers
            // the repeat.
            auto out = transport.take();
            ASSERT_FALSE(out.empty());
            const apdu::Header nak = Decode(out.back());
            EXPECT_EQ(nak.type, pdu::kSegmentAck);
            EXPECT_TRUE(nak.negative);
            // The negative ack names the last segment received in order, which tells the sender to
            // go on with 2.
            EXPECT_EQ(nak.sequenceNumber, 1);
        }
    }
    auto out = transport.take();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(Decode(out.back()).type, pdu::kSimpleAck);
    EXPECT_EQ(db.find(2, 40)->find(prop::kDescription)->text(), "description 40");
    // One change for each of the 40 objects: the repeated segment must not add a write.
    EXPECT_EQ(reported, 40u);
}

TEST_F(AppLayerTest, SegmentedTransactionsAreBounded) {
    // many long replies nobody acknowledges: the ones beyond the limit are aborted
    size_t aborted = 0;
    // Each round uses a new peer address, since the same address and invoke id would be taken as
    // the same transaction. The counter is spread over two octets to stay distinct beyond 255.
    for (uint32_t i = 0; i < ApplicationLayer::kMaxSegmentedReplies + 5; ++i) {
        peer.mac[5] = static_cast<uint8_t>(i);
        peer.mac[4] = static_cast<uint8_t>(i >> 8);
        deliver(Confirmed(1, service::kReadProperty, ReadRequest(8, kDevice, prop::kObjectList)));
        for (const auto& a : transport.take())
            aborted += Decode(a).type == pdu::kAbort;
    }
    // The limit refuses newcomers and leaves the replies already under way alone, as the count of
    // active ones confirms.
    EXPECT_EQ(aborted, 5u);
    size_t active = 0;
    loop.invoke([&] { active = app.activeSegmentedReplies(); });
    EXPECT_EQ(active, ApplicationLayer::kMaxSegmentedReplies);
}

TEST_F(AppLayerTest, SegmentWithoutAStartIsAborted) {
    // Flags 0x0C mean segmented with more to follow, and the sequence number is 3, although no
    // segment 0 came for invoke id 9.
    deliver({0x0C, 0x05, 9, 3, 2, service::kWriteProperty, 0x00});
    auto out = transport.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Decode(out[0]).type, pdu::kAbort);
}

// A client whose ack was lost sends the same octets again. The layer must return the same answer
// without writing again, so two replies go out for one reported change.
TEST_F(AppLayerTest, RepeatedWriteIsAnsweredWithoutBeingDoneTwice) {
    const auto request = Confirmed(11, service::kWriteProperty, WriteRequest(2, 1, prop::kPresentValue, Value::Real(4), 8));
    deliver(request);
    deliver(request);
    auto out = transport.take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(Decode(out[0]).type, pdu::kSimpleAck);
    EXPECT_EQ(reported, 1u);
    // the same invoke id with other bytes is a new request
    deliver(Confirmed(11, service::kWriteProperty, WriteRequest(2, 1, prop::kPresentValue, Value::Real(5), 8)));
    // Invoke ids are reused, so the id alone must not mark a repeat; the value 5 has to be
    // written.
    EXPECT_EQ(reported, 2u);
}

TEST_F(AppLayerTest, UnknownServicesAndBadFramesAndDisabledCommunication) {
    deliver(Confirmed(1, 26 /* ReadRange */, {}));
    auto out = transport.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Decode(out[0]).type, pdu::kReject);
    // As with an abort, the reason of a reject is found in the service field.
    EXPECT_EQ(Decode(out[0]).service, reject_reason::kUnrecognizedService);

    for (const std::vector<uint8_t>& bad :
         {std::vector<uint8_t>{}, {0x00}, {0x00, 0x0F, 1, 12}, {0x80, 1, 2}, {0x08, 0x05, 1, 0, 0}}) {
        // Frames that cannot be decoded get no answer at all, not even a reject. Among them are an
        // empty one, cut-off headers and 0x80, whose type 8 BACnet does not define.
        deliver(bad);
        EXPECT_TRUE(transport.take().empty()) << bad.size();
    }

    loop.invoke([&] { app.setPassword("secret"); });
    // Value 1 under tag 1 disables communication, and 0 further down enables it again. No duration
    // is given, so it stays off until told otherwise.
    deliver(Confirmed(2, service::kDeviceCommunicationControl, Req().u(1, 1).ctext(2, "secret")));
    EXPECT_EQ(Decode(transport.take().at(0)).type, pdu::kSimpleAck);
    deliver(Confirmed(3, service::kReadProperty, ReadRequest(2, 1, prop::kPresentValue)));
    std::vector<uint8_t> whoIs = {0x10, service::kWhoIs};
    deliver(whoIs);
    // While disabled, neither the confirmed read nor the Who-Is is answered.
    EXPECT_TRUE(transport.take().empty());
    // This service has to keep working while the others are off, or the device could not be
    // switched on again remotely.
    deliver(Confirmed(4, service::kDeviceCommunicationControl, Req().u(1, 0).ctext(2, "secret")));
    deliver(Confirmed(5, service::kReadProperty, ReadRequest(2, 1, prop::kPresentValue)));
    out = transport.take();
    // Exactly two replies: the requests ignored in between are not answered late.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Decode(out[1]).type, pdu::kComplexAck);
}

} // namespace
} // namespace stavik::test

namespace stavik::test {
namespace {

// Covers the client side, where this stack sends the confirmed request: resending, giving up, and
// pairing an ack with its request.
TEST(ClientTransactionsTest, RetriesThenTimesOutAndMatchesReplies) {
    IoLoop loop;
    RecordingTransport transport;
    loop.start();
    {
        ClientTransactions tx(loop, transport);
        // With 20 ms and two retries, sends fall at about 0, 20 and 40 and the timeout at about
        // 60, well within the 150 ms slept below.
        tx.setTiming(20, 2);
        BacnetAddress peer;
        peer.port = 0;
        peer.macLen = 6;
        peer.mac = {127, 0, 0, 1, 1, 1};
        // Atomic because the callbacks run on the loop's thread while the test reads the counters.
        std::atomic<int> timeouts{0}, acks{0};
        loop.invoke([&] {
            tx.send(peer, service::kConfirmedCovNotification, std::vector<uint8_t>{0x09, 0x01},
                    [&](ClientTransactions::Result r) { (r == ClientTransactions::Result::Timeout ? timeouts : acks)++; });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(transport.take().size(), 3u); // the request and two retries
        EXPECT_EQ(timeouts.load(), 1);

        loop.invoke([&] {
            tx.send(peer, service::kConfirmedCovNotification, std::vector<uint8_t>{0x09, 0x02},
                    [&](ClientTransactions::Result r) { (r == ClientTransactions::Result::Ack ? acks : timeouts)++; });
        });
        const auto sent = transport.take();
        ASSERT_EQ(sent.size(), 1u);
        // The invoke id is chosen by the sender, so it is read back from the third octet of the
        // unsegmented request.
        const uint8_t invoke = sent[0][2];
        BacnetAddress stranger = peer;
        stranger.mac[5] = 9;
        // A simple ack: type 0x20, the invoke id and the service being acknowledged.
        const std::vector<uint8_t> ack = {0x20, invoke, service::kConfirmedCovNotification};
        apdu::Header h;
        ASSERT_TRUE(apdu::Decode(ack, h));
        loop.invoke([&] {
            // The invoke id matches but the address does not. The request must stay open, or the
            // true peer's ack on the next line would find nothing.
            EXPECT_FALSE(tx.onReply(stranger, h)); // an ack from someone else is not ours
            EXPECT_TRUE(tx.onReply(peer, h));
        });
        EXPECT_EQ(acks.load(), 1);
        // Runs on the loop while it is still alive, before tx and the counters its callbacks refer
        // to go out of scope.
        loop.invoke([&] { tx.cancelAll(); });
    }
    loop.stop();
}

} // namespace
} // namespace stavik::test
