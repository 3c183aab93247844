// Octets of a PTP line through the receive frame state machine, the
// whole-frame decoder, the frame trace and the connection and data state
// machines (each octet a little later, long silences on 0xAA).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/frame_trace.h"
#include "net/ptp_frame_codec.h"
#include "net/ptp_link.h"

using namespace stavik::net;

namespace {
struct QuietOutput : PtpLink::Output {
    void sendFrame(PtpFrameType type, std::span<const uint8_t> data) override {
        std::array<uint8_t, kPtpMaxFrame> out;
        // The volatile store keeps the optimiser from dropping the encoding, whose result nobody
        // else needs.
        volatile size_t sink = encodePtpFrame(out, type, data);
        (void)sink;
    }
    void sendTrigger() override {}
    void deliver(std::span<const uint8_t> npdu) override {
        volatile size_t sink = describeNpdu(npdu).size();
        (void)sink;
    }
    void note(const std::string&) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    std::array<uint8_t, kPtpMaxData> storage;
    PtpFrame whole;
    (void)decodePtpFrame(bytes, whole, storage);

    QuietOutput out;
    PtpLink link({}, out);
    link.connect(0);
    PtpFrameReceiver rx;
    PtpTime now = 0;
    for (size_t i = 0; i < size; ++i) {
        now += 3000;
        switch (rx.feed(bytes[i])) {
        case PtpFrameReceiver::Event::ValidFrame: {
            volatile size_t sink = ptpTraceLine(true, 0, rx.frame().type, rx.frame().data).size();
            (void)sink;
            link.onFrame(rx.frame(), now);
            // Sending the received data back gives the link something to transmit, so its sending
            // side runs as well as its receiving side.
            link.enqueue(rx.frame().data, now);
            break;
        }
        case PtpFrameReceiver::Event::InvalidFrame: link.onInvalidFrame(now); break;
        case PtpFrameReceiver::Event::Trigger: link.onTrigger(now); break;
        case PtpFrameReceiver::Event::None: break;
        }
        // The octet has already been fed, so it can still complete a frame; only then does the
        // clock jump and the receiver drop a partial frame. With 0xAA as the first octet, the tick
        // below runs at 3000 + 20,000,000 = 20,003,000.
        if (bytes[i] == 0xAA) {
            now += 20'000'000;
            rx.abort();
        }
        // Ticking after the octet's own events lets the timeouts see the state they left behind,
        // including a jump just made.
        link.tick(now);
    }
    return 0;
}
