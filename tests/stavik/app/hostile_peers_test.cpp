// The running device against peers that misbehave, with real datagrams on
// loopback: passwords of DeviceCommunicationControl and ReinitializeDevice,
// segmented transactions one peer tries to hold, repeated Segment-ACKs and
// a foreign-device table one address tries to fill.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../net/udp_peer.h"
#include "app/apdu.h"
#include "codec/bacnet_enums.h"
#include "service_fixture.h"
#include "stavik.h"

namespace stavik::test {
namespace {

using net::BipAddress;
using net::test::kLoopback;
using net::test::UdpPeer;

constexpr int32_t kHostile = 5150;
// 600 identifiers of 5 octets take 3000, more than two segments of 1476 can carry (2952).
constexpr int kObjects = 600; // an Object_List of three segments at 1476 octets

// A BACnet/IP station: APDUs in Original-Unicast-NPDUs, replies' APDUs out.
class Station {
public:
    explicit Station(uint16_t devicePort, uint32_t ip = kLoopback) : peer_(ip), device_{kLoopback, devicePort} {}

    // Puts the BVLC header and a two-octet NPDU (version 1 and a control octet) before the APDU.
    // The length counts the whole frame, its own header included, so it is filled in after the
    // APDU is appended. Control bit 0x04 says that a reply is expected, which acknowledgements
    // leave off.
    void send(const std::vector<uint8_t>& apdu, bool expectingReply = true) const {
        std::vector<uint8_t> frame = {0x81, 0x0A, 0, 0, 0x01, static_cast<uint8_t>(expectingReply ? 0x04 : 0x00)};
        frame.insert(frame.end(), apdu.begin(), apdu.end());
        frame[2] = static_cast<uint8_t>(frame.size() >> 8);
        frame[3] = static_cast<uint8_t>(frame.size());
        peer_.sendTo(device_, frame);
    }
    // The frame goes out as given, so the caller must have set its length field.
    void sendBvlc(const std::vector<uint8_t>& frame) const { peer_.sendTo(device_, frame); }
    // The next APDU sent to this station (I-Am and other unconfirmed ones skipped).
    std::optional<std::vector<uint8_t>> reply(int timeoutMs = 2000) const {
        // The timeout applies to each receive and not to the whole call. The limit of 50 frames
        // keeps a stream of skipped ones from holding the test forever.
        for (int i = 0; i < 50; ++i) {
            auto d = peer_.receive(timeoutMs);
            if (!d)
                return std::nullopt;
            const auto& b = d->bytes;
            // Four octets of BVLC, two of NPDU and one of APDU are the least that can hold a
            // reply. Only Original-Unicast-NPDUs count, so broadcasts are passed over.
            if (b.size() < 7 || b[1] != 0x0A)
                continue;
            size_t at = 6;
            // The source takes two octets of network, one of address length and the address
            // itself. With a length of 1 the APDU starts at 6 + 4 = 10.
            if (b[5] & 0x08) // source network, address
                at += 3 + b[at + 2];
            if (at >= b.size() || (b[at] >> 4) == pdu::kUnconfirmedRequest)
                continue;
            return std::vector<uint8_t>(b.begin() + static_cast<long>(at), b.end());
        }
        return std::nullopt;
    }
    // Unlike reply, this takes the very next datagram whatever it holds, so it suits a station
    // that has no other traffic pending.
    std::optional<std::vector<uint8_t>> bvlcReply(int timeoutMs = 2000) const {
        auto d = peer_.receive(timeoutMs);
        return d ? std::optional(d->bytes) : std::nullopt;
    }
    // Every APDU that comes within the quiet time after the last one.
    std::vector<std::vector<uint8_t>> drain(int quietMs = 150) const {
        std::vector<std::vector<uint8_t>> out;
        // Each frame starts the quiet time anew, and the first silence ends the loop. The queue is
        // then empty for the next exchange.
        while (auto a = reply(quietMs))
            out.push_back(std::move(*a));
        return out;
    }

private:
    UdpPeer peer_;
    BipAddress device_;
};

// ASSERT macros need a function returning void, so a failed decode is recorded by EXPECT and the
// test goes on with the header as it stands.
apdu::Header Decode(const std::vector<uint8_t>& bytes) {
    apdu::Header h;
    EXPECT_TRUE(apdu::Decode(bytes, h));
    return h;
}

// Announces room for 1476 octets and 64 segments. segmentedOk says whether the reply may be split,
// which the tests set when they read the long Object_List.
std::vector<uint8_t> Confirmed(uint8_t invoke, uint8_t service, const std::vector<uint8_t>& data,
                               bool segmentedOk = false) {
    std::vector<uint8_t> a;
    apdu::ConfirmedHeader(a, invoke, service, 1476, 64, segmentedOk);
    a.insert(a.end(), data.begin(), data.end());
    return a;
}

// The first segment of a segmented WriteProperty that is never finished.
std::vector<uint8_t> FirstSegment(uint8_t invoke) {
    // 0x0E marks the request as segmented, with more to follow and a segmented reply accepted.
    // After the invoke id come sequence number 0 and a proposed window of 4; the window test
    // overwrites that octet at index 4.
    std::vector<uint8_t> a = {0x0E, 0x05, invoke, 0, 4, service::kWriteProperty};
    const std::vector<uint8_t> data = WriteRequest(2, 1, prop::kDescription, Value::Text(std::string(200, 'x')));
    // Only 100 octets of a value holding 200 characters are sent, so the request can't be complete
    // without a further segment.
    a.insert(a.end(), data.begin(), data.begin() + 100);
    return a;
}

// A WriteProperty of an AV's Description whose APDU is octets long.
std::vector<uint8_t> WriteOfLength(uint8_t invoke, size_t octets) {
    // One encoded request with 300 characters is measured to learn the octets around the text, and
    // the rest of the wanted length is then filled with text. The wanted length must leave at
    // least 256 characters, or the measured overhead may not apply.
    const auto write = [invoke](size_t n) {
        return Confirmed(invoke, service::kWriteProperty,
                         WriteRequest(2, 1, prop::kDescription, Value::Text(std::string(n, 'd'))));
    };
    const size_t overhead = write(300).size() - 300; // the same for every text of 256 octets or more
    return write(octets - overhead);
}

// Runs the real device on a loopback port through its public interface, with 600 analog values. A
// new device is started for each test, so slots, table entries and communication state held in one
// test don't carry over.
class HostilePeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        stavik_mem_init();
        std::mt19937 random(std::random_device{}());
        // The chosen port, from 20000 to 59999, may be in use, so up to 20 are tried. port stays 0
        // until stavik_init succeeds, which both ends the loop and tells failure from success.
        for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
            const int candidate = 20000 + static_cast<int>(random() % 40000);
            StavikInitParams params{};
            params.device_instance = kHostile;
            char* cs = stavik_allocate_connect_string(params.ports, 0, STAVIK_CONNECT_STRING_SIZE);
            std::snprintf(cs, STAVIK_CONNECT_STRING_SIZE,
                          "TYPE=BACNETIP;NETWORK=1;UDPPORT=%d;IPADDRESS=127.0.0.1;SUBNETMASK=255.0.0.0;"
                          "BBMDMAXFOREIGNDEVICES=8;",
                          candidate);
            if (stavik_init(&params) == 0)
                port = static_cast<uint16_t>(candidate);
            // The connect strings are released after a failed attempt as well as a successful one,
            // since the next round allocates its own.
            stavik_destroy_connect_strings(params.ports);
        }
        ASSERT_NE(port, 0);
        std::vector<std::string> texts;
        for (int i = 1; i <= kObjects; ++i)
            texts.push_back(std::to_string(kHostile) + ";2;" + std::to_string(i) + ";AV " + std::to_string(i) + ";");
        // Objects go in by batches of at most 256, here 256, 256 and 88. batch holds pointers into
        // texts, so texts must not change until the insert returns.
        for (size_t start = 0; start < texts.size(); start += 256) {
            std::vector<char*> batch;
            for (size_t i = start; i < texts.size() && i < start + 256; ++i)
                batch.push_back(texts[i].data());
            ASSERT_EQ(stavik_insert_object(batch.data(), nullptr, static_cast<int>(batch.size())), 0);
        }
    }
    void TearDown() override {
        // The password test leaves its last accepted password set, so it is cleared here.
        // GoogleTest runs TearDown even when SetUp has failed.
        stavik_set_password(nullptr);
        stavik_destroy();
        stavik_mem_term();
    }
    std::vector<uint8_t> objectList() const { return ReadRequest(8, kHostile, prop::kObjectList); }

    uint16_t port = 0;
};

// The rows share one running device, so their order matters: the accepted disable must be followed
// directly by the enable that carries the password, or the later requests would go unanswered.
TEST_F(HostilePeersTest, CommunicationControlAndReinitializeNeedTheConfiguredPassword) {
    Station station(port);
    struct Case {
        const char* what;
        const char* configured; // null: none
        uint8_t service;
        std::vector<uint8_t> request;
        uint8_t type;           // reply PDU type
        uint8_t errorClass, errorCode;
        bool silences = false; // the device answers nothing until enabled again
    };
    const uint8_t kDcc = service::kDeviceCommunicationControl, kReinit = service::kReinitializeDevice;
    const uint8_t kServices = static_cast<uint8_t>(ErrorClass::Services);
    const uint8_t kSecurity = static_cast<uint8_t>(ErrorClass::Security);
    // Without a configured password, disabling and restarting are denied whatever password is
    // sent, while enabling is allowed. Once one is set, enabling needs it too, and a missing
    // password counts as a wrong one.
    const Case cases[] = {
        {"none set: disable", nullptr, kDcc, Req().u(1, 1), pdu::kError, kServices, error_code::kServiceRequestDenied},
        {"none set: disable with any password", nullptr, kDcc, Req().u(1, 1).ctext(2, "anything"), pdu::kError,
         kServices, error_code::kServiceRequestDenied},
        {"none set: disable initiation", nullptr, kDcc, Req().u(1, 2).ctext(2, "x"), pdu::kError, kServices,
         error_code::kServiceRequestDenied},
        {"none set: enable", nullptr, kDcc, Req().u(1, 0), pdu::kSimpleAck, 0, 0},
        {"none set: warm start", nullptr, kReinit, Req().u(0, 1).ctext(1, "anything"), pdu::kError, kServices,
         error_code::kServiceRequestDenied},
        {"set: disable, wrong", "opensesame", kDcc, Req().u(0, 5).u(1, 1).ctext(2, "anything"), pdu::kError,
         kSecurity, error_code::kPasswordFailure},
        {"set: disable, missing", "opensesame", kDcc, Req().u(1, 1), pdu::kError, kSecurity,
         error_code::kPasswordFailure},
        {"set: enable, missing", "opensesame", kDcc, Req().u(1, 0), pdu::kError, kSecurity,
         error_code::kPasswordFailure},
        {"set: cold start, wrong case", "opensesame", kReinit, Req().u(0, 0).ctext(1, "OpenSesame"), pdu::kError,
         kSecurity, error_code::kPasswordFailure},
        {"set: warm start, right", "opensesame", kReinit, Req().u(0, 1).ctext(1, "opensesame"), pdu::kSimpleAck, 0, 0},
        {"set: disable, right", "opensesame", kDcc, Req().u(0, 5).u(1, 1).ctext(2, "opensesame"), pdu::kSimpleAck, 0,
         0, true},
        {"set: enable, right", "opensesame", kDcc, Req().u(1, 0).ctext(2, "opensesame"), pdu::kSimpleAck, 0, 0},
    };
    uint8_t invoke = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(stavik_set_password(c.configured), 0);
        // Both requests of a row take a fresh invoke id, 1 to 24 over the 12 rows, so that neither
        // can be taken for a repeat of an earlier one.
        station.send(Confirmed(++invoke, c.service, c.request));
        const auto reply = station.reply();
        ASSERT_TRUE(reply) << c.what;
        const apdu::Header h = Decode(*reply);
        EXPECT_EQ(h.type, c.type) << c.what;
        if (c.type == pdu::kError) {
            // An Error carries the class first and the code second, both enumerated. The zeros
            // keep a failed read from comparing stray values.
            codec::Reader r(h.payload);
            uint32_t errorClass = 0, errorCode = 0;
            r.readAppEnumerated(errorClass);
            r.readAppEnumerated(errorCode);
            EXPECT_EQ(errorClass, c.errorClass) << c.what;
            EXPECT_EQ(errorCode, c.errorCode) << c.what;
        }
        // only the accepted disable silences the device
        station.send(Confirmed(++invoke, service::kReadProperty, ReadRequest(2, 1, prop::kPresentValue)));
        // Expected silence costs the full timeout, so that row waits only 300 ms.
        const auto read = station.reply(c.silences ? 300 : 2000);
        EXPECT_EQ(read.has_value(), !c.silences) << c.what;
        if (read) {
            EXPECT_EQ(Decode(*read).type, pdu::kComplexAck) << c.what;
        }
    }
    // BACnet passwords have at most 20 characters, so 21 is the shortest text that is too long.
    EXPECT_EQ(stavik_set_password(std::string(21, 'p').c_str()), -1);
}

TEST_F(HostilePeersTest, OnePeerHoldingAllItsSegmentedSlotsLeavesTheOthersServed) {
    Station greedy(port), other(port);
    // segmented requests begun and never finished
    size_t refused = 0;
    // Each answer is read before the next request, which pairs every refusal with its own attempt.
    // The first four are held open and the other 28 are aborted.
    for (uint8_t invoke = 0; invoke < 32; ++invoke) {
        greedy.send(FirstSegment(invoke));
        const auto r = greedy.reply();
        ASSERT_TRUE(r);
        const apdu::Header h = Decode(*r);
        // For an Abort, the service field of the decoded header holds the abort reason. The
        // comparison yields 0 or 1, which is added to the count.
        refused += h.type == pdu::kAbort && h.service == abort_reason::kOutOfResources;
    }
    EXPECT_EQ(refused, 32u - 4u);
    // Invoke id 1 was also used by the greedy station, but transactions belong to a peer, so the
    // other station must get a Segment-ACK for its own.
    other.send(FirstSegment(1));
    auto r = other.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(Decode(*r).type, pdu::kSegmentAck);

    // segmented replies never acknowledged
    refused = 0;
    // Ids 100 to 163 stay clear of the requests still held open above. Only the first segment of
    // each reply is read and nothing is acknowledged, so 8 replies stay open and 56 are refused.
    for (uint8_t invoke = 100; invoke < 164; ++invoke) {
        greedy.send(Confirmed(invoke, service::kReadProperty, objectList(), true));
        const auto a = greedy.reply();
        ASSERT_TRUE(a);
        const apdu::Header h = Decode(*a);
        refused += h.type == pdu::kAbort && h.service == abort_reason::kOutOfResources;
    }
    EXPECT_EQ(refused, 64u - 8u);
    other.send(Confirmed(7, service::kReadProperty, objectList(), true));
    r = other.reply();
    ASSERT_TRUE(r);
    const apdu::Header h = Decode(*r);
    EXPECT_EQ(h.type, pdu::kComplexAck);
    // A segmented answer proves that the second station got a slot for a long reply, while a plain
    // one would need none.
    EXPECT_TRUE(h.segmented);
}

TEST_F(HostilePeersTest, RequestsLongerThanTheDeviceAcceptsAreAborted) {
    Station station(port);
    // up to 2040 octets the datagram arrives whole; longer ones are cut off by the receive buffer
    for (const size_t octets : {1476, 1477, 2040, 3000, 9000}) {
        // The remainder fits the one-octet id and differs for each length, for example 221 for
        // 1476 and 222 for 1477, so a late answer can't pass for the next one.
        const uint8_t invoke = static_cast<uint8_t>(octets % 251);
        const std::vector<uint8_t> request = WriteOfLength(invoke, octets);
        ASSERT_EQ(request.size(), octets);
        station.send(request);
        const auto r = station.reply();
        ASSERT_TRUE(r) << octets;
        const apdu::Header h = Decode(*r);
        EXPECT_EQ(h.invokeId, invoke);
        if (octets == 1476) {
            EXPECT_EQ(h.type, pdu::kSimpleAck);
            continue;
        }
        EXPECT_EQ(h.type, pdu::kAbort) << octets;
        // The flag marks the Abort as sent by the side that serves the request, which lets a
        // client match it to its own transaction.
        EXPECT_TRUE(h.fromServer);
        EXPECT_EQ(h.service, abort_reason::kBufferOverflow) << octets;
    }

    // a segment longer than accepted ends its request: the next segment has no transaction
    station.send(FirstSegment(30));
    ASSERT_EQ(Decode(*station.reply()).type, pdu::kSegmentAck);
    // 0x0C marks a segment with more to follow, and the 1 after the invoke id is its sequence
    // number. It continues request 30 correctly, so only its 1600 octets are at fault.
    std::vector<uint8_t> segment = {0x0C, 0x05, 30, 1, 4, service::kWriteProperty};
    segment.resize(1600, 0x44);
    station.send(segment);
    apdu::Header h = Decode(*station.reply());
    EXPECT_EQ(h.type, pdu::kAbort);
    EXPECT_EQ(h.service, abort_reason::kBufferOverflow);
    // The same segment is cut to an acceptable length, so this time the Abort must come from the
    // transaction being gone.
    segment.resize(40);
    station.send(segment);
    h = Decode(*station.reply());
    EXPECT_EQ(h.type, pdu::kAbort);
    EXPECT_EQ(h.service, abort_reason::kInvalidApduInThisState);
}

TEST_F(HostilePeersTest, FirstSegmentProposingAWindowOutOfRangeIsAborted) {
    Station station(port);
    // The values stand on both sides of the valid range of 1 to 127. Each also serves as the
    // invoke id, giving every attempt a transaction of its own. Only two are accepted and stay
    // open, below the four a peer may hold.
    for (const uint8_t window : {0, 1, 127, 128, 255}) {
        std::vector<uint8_t> first = FirstSegment(window);
        first[4] = window;
        station.send(first);
        const auto r = station.reply();
        ASSERT_TRUE(r) << int(window);
        const apdu::Header h = Decode(*r);
        EXPECT_EQ(h.invokeId, window);
        if (window >= 1 && window <= 127) {
            EXPECT_EQ(h.type, pdu::kSegmentAck) << int(window);
        } else {
            EXPECT_EQ(h.type, pdu::kAbort) << int(window);
            EXPECT_TRUE(h.fromServer);
            EXPECT_EQ(h.service, abort_reason::kWindowSizeOutOfRange);
        }
    }
}

TEST_F(HostilePeersTest, RepeatedNegativeSegmentAcksBringBackNothingMore) {
    Station station(port);
    station.send(Confirmed(9, service::kReadProperty, objectList(), true));
    auto first = station.reply();
    ASSERT_TRUE(first);
    ASSERT_TRUE(Decode(*first).segmented);
    std::vector<uint8_t> ack;
    // Granting a window of one makes the device send segment 1 and then wait, so the transaction
    // is still open when the repeats arrive.
    apdu::SegmentAck(ack, 9, 0, 1, false, false); // segment 0 taken, one at a time
    station.send(ack, false);
    auto second = station.reply();
    ASSERT_TRUE(second);
    ASSERT_EQ(Decode(*second).sequenceNumber, 1);

    // the same negative acknowledgement of segment 0, a hundred times
    std::vector<uint8_t> nak;
    // It asks for everything after segment 0 again with a window of 16. Obeyed each time, a
    // hundred small frames would draw the rest of the list a hundred times.
    apdu::SegmentAck(nak, 9, 0, 16, true, false);
    for (int i = 0; i < 100; ++i)
        station.send(nak, false);
    size_t segments = 0, aborts = 0;
    // The whole burst was sent without reading, so the answers are counted together once the
    // device falls quiet.
    for (const auto& a : station.drain()) {
        const apdu::Header h = Decode(a);
        segments += h.type == pdu::kComplexAck;
        aborts += h.type == pdu::kAbort;
    }
    EXPECT_EQ(segments, 0u) << "each duplicate brought back a window";
    EXPECT_EQ(aborts, 1u) << "a peer that makes no progress ends the transaction";

    // the others are still served
    station.send(Confirmed(10, service::kReadProperty, ReadRequest(2, 1, prop::kPresentValue)));
    auto read = station.reply();
    ASSERT_TRUE(read);
    EXPECT_EQ(Decode(*read).type, pdu::kComplexAck);
}

// A Register-Foreign-Device frame of 6 octets, with the time to live in seconds, high octet first.
// 60 becomes 0x00 0x3C.
std::vector<uint8_t> Registration(uint16_t ttl) {
    return {0x81, 0x05, 0x00, 0x06, static_cast<uint8_t>(ttl >> 8), static_cast<uint8_t>(ttl)};
}

// Only a BVLC-Result of exactly 6 octets yields its code. A timeout or any other frame gives
// 0xFFFF, which can't be mistaken for the success code 0.
uint16_t ResultCode(const std::optional<std::vector<uint8_t>>& frame) {
    return frame && frame->size() == 6 && (*frame)[1] == 0x00 ? static_cast<uint16_t>((*frame)[4] << 8 | (*frame)[5])
                                                               : 0xFFFF;
}

TEST_F(HostilePeersTest, OneAddressOnManyPortsGetsAShareOfTheForeignDeviceTable) {
    std::vector<std::unique_ptr<Station>> ports;
    size_t accepted = 0;
    for (int i = 0; i < 8; ++i) {
        // The stations are kept until the end so that their sockets stay open and every
        // registration comes from a different port. The time to live asked for is the largest that
        // fits.
        ports.push_back(std::make_unique<Station>(port));
        ports.back()->sendBvlc(Registration(65535));
        accepted += ResultCode(ports.back()->bvlcReply()) == 0x0000;
    }
    EXPECT_EQ(accepted, 2u); // a quarter of 8
    Station elsewhere(port, 0x7F000002);
    elsewhere.sendBvlc(Registration(60));
    EXPECT_EQ(ResultCode(elsewhere.bvlcReply()), 0x0000) << "another address still finds room";

    elsewhere.sendBvlc({0x81, 0x06, 0x00, 0x04}); // Read-Foreign-Device-Table
    const auto table = elsewhere.bvlcReply();
    ASSERT_TRUE(table);
    ASSERT_EQ((*table)[1], 0x07);
    // A header of 4 octets is followed by three entries of 10: the two accepted ports and the
    // station on the other address.
    ASSERT_EQ(table->size(), 4u + 3 * 10);
    for (size_t at = 4; at < table->size(); at += 10) {
        // In each entry the address takes 4 octets and the port 2, so the time to live lies at
        // offsets 6 and 7. Two of the stations asked for 65535 and must have been cut to 1800 or
        // less.
        const uint16_t ttl = static_cast<uint16_t>((*table)[at + 6] << 8 | (*table)[at + 7]);
        EXPECT_LE(ttl, 1800u) << "granted time to live";
    }
}

} // namespace
} // namespace stavik::test
