// Octets of an MS/TP line through the receive frame state machine, the
// whole-frame decoder, the frame trace and the master node state machine
// (each frame at a later time, so the timeouts run between them).
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/frame_trace.h"
#include "net/mstp_frame_codec.h"
#include "net/mstp_master.h"

using namespace stavik::net;

namespace {
struct QuietOutput : MstpMaster::Output {
    MstpTime clock = 0;
    MstpTime sendFrame(MstpFrameType, uint8_t, std::span<const uint8_t> data) override {
        return clock + static_cast<MstpTime>(data.size()) * 260;
    }
    void deliver(uint8_t, std::span<const uint8_t> data, bool, bool) override {
        volatile size_t sink = describeNpdu(data).size();
        (void)sink;
    }
    void note(const std::string&) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    MstpFrame whole;
    (void)decodeMstpFrame(bytes, whole);

    QuietOutput out;
    MstpMasterConfig config;
    config.station = 3;
    config.maxMaster = 7;
    MstpMaster master(config, out);
    master.start(0);
    MstpFrameReceiver rx;
    for (size_t i = 0; i < size; ++i) {
        out.clock += 7000;
        master.onOctets(1, out.clock);
        switch (rx.feed(bytes[i])) {
        case MstpFrameReceiver::Event::ValidFrame: {
            volatile size_t sink = mstpTraceLine(true, 0, rx.frame()).size();
            (void)sink;
            master.onFrame(rx.frame(), out.clock);
            master.enqueue(rx.frame().source, rx.frame().data, (i & 1) != 0, out.clock);
            break;
        }
        case MstpFrameReceiver::Event::InvalidFrame: master.onInvalidFrame(out.clock); break;
        case MstpFrameReceiver::Event::None: break;
        }
        if (bytes[i] == 0xAA)
            out.clock += 600000; // a long silence: the token is lost
        master.tick(out.clock);
    }
    return 0;
}
