// PTP: frame escapes and CRCs, the connection and data state machines on a
// driven clock, and two stacks connected over a pseudo-terminal line.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "net/network_layer.h"
#include "net/ptp_frame_codec.h"
#include "net/ptp_link.h"
#include "platform/registry.h"
#include "mstp_gateway.h"
#include "rs485_bus.h"

using namespace stavik;
using namespace stavik::net;
using Bytes = std::vector<uint8_t>;
using State = PtpLink::State;

namespace {

Bytes encoded(PtpFrameType type, const Bytes& data = {}) {
    Bytes out(kPtpMaxFrame);
    // Cuts the largest possible buffer to the length the encoder returns.
    out.resize(encodePtpFrame(out, type, data));
    return out;
}

// What a receiver reported for a run of octets. Entry i of data belongs to entry i of frames;
// triggers and errors are kept apart, so their order relative to the frames is lost.
struct Events {
    std::vector<uint8_t> frames;
    std::vector<Bytes> data;
    int triggers = 0;
    std::vector<PtpDecodeError> errors;
};

Events feedAll(PtpFrameReceiver& rx, const Bytes& line) {
    Events e;
    for (uint8_t b : line) {
        switch (rx.feed(b)) {
        case PtpFrameReceiver::Event::ValidFrame:
            e.frames.push_back(rx.frame().type);
            // Copied at once, because the frame's data is a view that later octets may overwrite.
            e.data.emplace_back(rx.frame().data.begin(), rx.frame().data.end());
            break;
        case PtpFrameReceiver::Event::InvalidFrame: e.errors.push_back(rx.lastError()); break;
        case PtpFrameReceiver::Event::Trigger: ++e.triggers; break;
        case PtpFrameReceiver::Event::None: break;
        }
    }
    return e;
}

} // namespace

TEST(PtpCodec, EscapesFlowControlOctetsAndFindsTriggersAndFrames) {
    // Holds the three octets that need an escape (0x10, 0x11, 0x13) and the preamble pair 0x55
    // 0xFF as plain data.
    const Bytes data = {0x01, 0x10, 0x11, 0x13, 0x55, 0xFF};
    const Bytes frame = encoded(PtpFrameType::Data1, data);
    // no DLE, XON or XOFF after the preamble except as escapes
    for (size_t i = 2; i < frame.size(); ++i) {
        EXPECT_NE(frame[i], 0x11) << i;
        EXPECT_NE(frame[i], 0x13) << i;
        // An escape is 0x10 followed by the octet with its top bit set, so 0x11 becomes 0x10 0x91.
        // The extra step of i skips that second octet.
        if (frame[i] == 0x10) {
            ASSERT_LT(i + 1, frame.size());
            EXPECT_TRUE(frame[i + 1] == 0x90 || frame[i + 1] == 0x91 || frame[i + 1] == 0x93);
            ++i;
        }
    }
    // Receives the unescaped data that f.data points to, so it must outlive f.
    std::array<uint8_t, kPtpMaxData> storage{};
    PtpFrame f;
    ASSERT_TRUE(decodePtpFrame(frame, f, storage));
    EXPECT_EQ(f.type, 0x03);
    EXPECT_EQ(Bytes(f.data.begin(), f.data.end()), data);

    // a trigger in line noise, a frame, an XON of the line in the middle of a frame, a damaged frame
    Bytes line = {'x', 'B', 'A', 'B', 'A', 'C', 'n', 'e', 't', '\r'};
    line.insert(line.end(), frame.begin(), frame.end());
    Bytes withXon = encoded(PtpFrameType::ConnectRequest, {0x42});
    // A raw XON behind the preamble belongs to the line and not to the frame. The receiver has to
    // skip it, or the octets after it would shift and the CRC would fail.
    withXon.insert(withXon.begin() + 4, 0x11);
    line.insert(line.end(), withXon.begin(), withXon.end());
    Bytes bad = encoded(PtpFrameType::Data0, {1, 2, 3});
    // One flipped bit near the end spoils the data CRC while the header stays valid.
    bad[bad.size() - 2] ^= 1;
    line.insert(line.end(), bad.begin(), bad.end());
    // 0x41 is not a valid second half of an escape, so the frame ends in an error.
    const Bytes badEscape = {0x55, 0xFF, 0x10, 0x41};
    line.insert(line.end(), badEscape.begin(), badEscape.end());
    PtpFrameReceiver rx;
    const Events e = feedAll(rx, line);
    // The noise "xBA" comes right before the trigger, so matching has to begin again at the second
    // B.
    EXPECT_EQ(e.triggers, 1);
    EXPECT_EQ(e.frames, (std::vector<uint8_t>{0x03, 0x0C}));
    EXPECT_EQ(e.data[1], Bytes{0x42});
    EXPECT_EQ(e.errors, (std::vector<PtpDecodeError>{PtpDecodeError::BadDataCrc, PtpDecodeError::BadEscape}));
    Bytes room(10);
    // 20 data octets cannot fit into 10. The encoder returns 0 and not the length of a partial
    // frame.
    EXPECT_EQ(encodePtpFrame(room, PtpFrameType::Data0, Bytes(20)), 0u);
}

namespace {
// PtpTime counts microseconds, so 15000 * kMs is 15 seconds.
constexpr PtpTime kMs = 1000;

// Stands in for the line and the network layer, recording what the link sends and delivers. Spans
// are copied because they need not outlive the call.
struct Wire : PtpLink::Output {
    std::vector<std::pair<PtpFrameType, Bytes>> sent;
    int triggers = 0;
    std::vector<Bytes> delivered;
    void sendFrame(PtpFrameType type, std::span<const uint8_t> data) override {
        sent.push_back({type, Bytes(data.begin(), data.end())});
    }
    void sendTrigger() override { ++triggers; }
    void deliver(std::span<const uint8_t> npdu) override { delivered.emplace_back(npdu.begin(), npdu.end()); }
    void note(const std::string&) override {}
    // Needs at least one sent frame. Triggers are counted separately and do not show up here.
    PtpFrameType last() const { return sent.back().first; }
};

// Hands the link a frame that is already decoded, at a time the test chooses. The frame only views
// data, so it is valid just for this call.
void hear(PtpLink& link, PtpFrameType type, PtpTime now, const Bytes& data = {}) {
    link.onFrame(PtpFrame{static_cast<uint8_t>(type), data}, now);
}
} // namespace

TEST(PtpLinkMachine, ConnectsFromEitherSideCarriesDataOnceAndDisconnects) {
    // calling side: trigger, the far station asks to connect, we answer
    Wire a;
    // The link writes to the Wire given here, so the Wire is declared first and outlives it.
    PtpLink caller({}, a);
    caller.connect(0);
    EXPECT_EQ(a.triggers, 1);
    EXPECT_EQ(caller.state(), State::Outbound);
    caller.tick(15000 * kMs);
    EXPECT_EQ(a.triggers, 2); // repeated until answered
    hear(caller, PtpFrameType::ConnectRequest, 15001 * kMs);
    EXPECT_EQ(a.last(), PtpFrameType::ConnectResponse);
    EXPECT_EQ(caller.state(), State::Connected);

    // answering side: a trigger is answered by Connect-Request, then Connect-Response connects
    Wire b;
    PtpLink answerer({}, b);
    // The answerer runs on its own clock from 0. The two links are never joined; each one hears
    // only what the test feeds it.
    answerer.onTrigger(0);
    EXPECT_EQ(b.last(), PtpFrameType::ConnectRequest);
    hear(answerer, PtpFrameType::ConnectResponse, 1);
    EXPECT_EQ(answerer.state(), State::Connected);

    // data frames alternate their sequence bit; a repeat is acknowledged but not delivered again
    const Bytes npdu = {0x01, 0x00, 0x10, 0x08};
    // The first Data0 is delivered, the second has the same sequence bit and counts as a repeat,
    // and Data1 is new: three frames, two deliveries.
    hear(answerer, PtpFrameType::Data0, 2, npdu);
    hear(answerer, PtpFrameType::Data0, 3, npdu);
    hear(answerer, PtpFrameType::Data1, 4, npdu);
    EXPECT_EQ(answerer.state(), State::Connected);
    EXPECT_EQ(b.delivered.size(), 2u);
    EXPECT_EQ(b.last(), PtpFrameType::DataAck1Xon);

    // sending: one frame at a time, the next after its acknowledgement
    ASSERT_TRUE(caller.enqueue(npdu, 16000 * kMs));
    ASSERT_TRUE(caller.enqueue(npdu, 16000 * kMs));
    EXPECT_EQ(a.last(), PtpFrameType::Data0);
    const size_t before = a.sent.size();
    hear(caller, PtpFrameType::DataAck1Xon, 16001 * kMs); // wrong sequence: ignored
    EXPECT_EQ(a.sent.size(), before);
    // Acknowledges Data0 and so releases the second NPDU as Data1, the first frame beyond the
    // count in before.
    hear(caller, PtpFrameType::DataAck0Xon, 16002 * kMs);
    EXPECT_EQ(a.last(), PtpFrameType::Data1);
    // no acknowledgement within T_response: sent again
    caller.tick(21002 * kMs);
    EXPECT_EQ(a.last(), PtpFrameType::Data1);
    EXPECT_EQ(a.sent.size(), before + 2);
    hear(caller, PtpFrameType::DataAck1Xon, 21003 * kMs);
    EXPECT_EQ(caller.queued(), 0u);

    // disconnection asked by the far station
    hear(answerer, PtpFrameType::DisconnectRequest, 5);
    EXPECT_EQ(b.last(), PtpFrameType::DisconnectResponse);
    EXPECT_EQ(answerer.state(), State::Disconnected);
    // and by us
    caller.disconnect(22000 * kMs);
    EXPECT_EQ(a.last(), PtpFrameType::DisconnectRequest);
    hear(caller, PtpFrameType::DisconnectResponse, 22001 * kMs);
    EXPECT_EQ(caller.state(), State::Disconnected);
}

TEST(PtpLinkMachine, HeartbeatsOnAnIdleLineAndCallsAgainWhenNothingIsHeard) {
    Wire w;
    PtpLink link({}, w);
    link.onTrigger(0);
    hear(link, PtpFrameType::ConnectResponse, 0);
    // Nothing was sent for 15 seconds, so the link shows that it is alive.
    link.tick(15000 * kMs);
    EXPECT_EQ(w.last(), PtpFrameType::HeartbeatXon);
    // The silence is measured from this frame on. At 89999 ms it has lasted 59.999 seconds and the
    // link holds; at 90000 ms it reaches 60 seconds and the link calls again.
    hear(link, PtpFrameType::HeartbeatXon, 30000 * kMs);
    link.tick(89999 * kMs);
    EXPECT_EQ(link.state(), State::Connected);
    link.tick(90000 * kMs);
    EXPECT_EQ(link.state(), State::Outbound);
    // This connection began by answering, so the one trigger comes from the new call.
    EXPECT_EQ(w.triggers, 1);
}

TEST(PtpLine, TwoStacksConnectOverAPseudoTerminalLineAndExchangeNpdus) {
    stavik::net::test::Rs485Bus line(2, 38400);
    ASSERT_TRUE(line.ok());
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char dir[] = "/tmp/ptp_line_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ::setenv("PONTYX_HOME", dir, 1);
    // Drops what was cached for the previous home directory before the COM ports are mapped for
    // this test.
    registry::ResetCache();
    stavik::net::test::mapComPorts(line, 2);
    line.attach(0, true);
    line.attach(1, true);

    // One end of the line with its own loop and layer. The loop comes first because the layer
    // refers to it, and the mutex guards got.
    struct Side {
        IoLoop loop;
        std::unique_ptr<NetworkLayer> layer;
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<Bytes> got;
        bool waitFor(size_t n) {
            std::unique_lock lock(mutex);
            // The condition is checked under the lock before waiting, so messages that arrived
            // earlier count at once. After five seconds without enough of them it returns false.
            return cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() >= n; });
        }
    } a, b;
    // COM 1 and COM 2 are the two ends of the same line, and both sides give it the same network
    // number, 3.
    for (auto [side, com] : {std::pair{&a, 1}, std::pair{&b, 2}}) {
        side->loop.start();
        side->layer = std::make_unique<NetworkLayer>(side->loop);
        std::vector<PortStartResult> results;
        ASSERT_TRUE(side->layer->start({"TYPE=BACNETPTP;NETWORK=3;PORT=" + std::to_string(com) +
                                        ";BAUDRATE=38400;DATABITS=8;STOPBITS=0;HANDSHAKING=0;"},
                                       results))
            << results[0].error;
        // Captures a copy of the pointer, since the loop variable is gone by the time messages
        // arrive.
        side->layer->setApduHandler([s = side](const ApduIndication& i) {
            std::lock_guard lock(s->mutex);
            s->got.emplace_back(i.apdu.begin(), i.apdu.end());
            s->cv.notify_all();
        });
    }
    // queued before the connection stands, delivered once it does, in both directions
    const Bytes whoIs = {0x10, 0x08};
    a.loop.invoke([&] { a.layer->sendApdu(BacnetAddress{0}, whoIs, false); });
    b.loop.invoke([&] { b.layer->sendApdu(BacnetAddress{0}, Bytes{0x10, 0x00}, false); });
    ASSERT_TRUE(b.waitFor(1));
    ASSERT_TRUE(a.waitFor(1));
    EXPECT_EQ(b.got[0], whoIs);
    for (int n = 0; n < 5; ++n)
        a.loop.invoke([&] { a.layer->sendApdu(BacnetAddress{0}, Bytes{0x10, 0x08, uint8_t(n)}, false); });
    // One message from before and five from the loop make six. Index 5 must then be the one with n
    // = 4, which shows that none was lost or repeated and the last came last.
    ASSERT_TRUE(b.waitFor(6));
    EXPECT_EQ(b.got[5], (Bytes{0x10, 0x08, 4}));
    // Both layers stop before the directory is removed and before the members their handlers use
    // are destroyed.
    a.layer->stop();
    b.layer->stop();
    std::filesystem::remove_all(dir);
}
