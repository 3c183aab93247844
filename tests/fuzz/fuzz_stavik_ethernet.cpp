// Raw frames of an adapter through the BACnet LLC decoder, the NPDU
// trace and a router between an Ethernet port and a second port.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "net/ethernet_llc_codec.h"
#include "net/frame_trace.h"
#include "net/network_router.h"

using namespace stavik::net;

namespace {
struct SilentLink : Datalink {
    explicit SilentLink(std::vector<uint8_t> mac) : mac_(std::move(mac)) {}
    void setReceiver(Receiver) override {}
    bool send(std::span<const uint8_t>, std::span<const uint8_t>) override { return true; }
    size_t maxApdu() const override { return 1476; }
    std::span<const uint8_t> localMac() const override { return mac_; }
    std::string name() const override { return "silent"; }
    void close() override {}
    std::vector<uint8_t> mac_;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EthernetFrame frame;
    if (!decodeEthernetFrame(std::span<const uint8_t>(data, size), frame))
        return 0;
    volatile size_t sink = describeNpdu(frame.npdu).size();
    (void)sink;
    SilentLink ethernet({2, 0, 0, 0, 0, 1}), other({7});
    NetworkRouter router({{&ethernet, 1}, {&other, 2}}, nullptr);
    router.setApduHandler([](const stavik::ApduIndication&) {});
    router.receive(0, frame.source, frame.npdu, frame.destination == kEthernetBroadcast);
    return 0;
}
