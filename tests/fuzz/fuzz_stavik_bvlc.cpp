// Raw BACnet/IP datagrams through BVLC decoding, the BBMD and foreign device
// tables, NPDU decoding and routing between two ports.  The first byte picks
// the sender among a few addresses, so registrations and later requests of
// the same sender meet in one run.
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <span>

#include "net/bip_node.h"
#include "net/frame_trace.h"
#include "net/network_router.h"

using namespace stavik::net;

namespace {

struct NullLink : Datalink {
    uint8_t mac[6] = {127, 0, 0, 1, 0xBA, 0xC0};
    void setReceiver(Receiver) override {}
    bool send(std::span<const uint8_t>, std::span<const uint8_t>) override { return true; }
    size_t maxApdu() const override { return 1476; }
    std::span<const uint8_t> localMac() const override { return mac; }
    std::string name() const override { return "null"; }
    void close() override {}
};

struct Harness : BipNode::Output {
    NullLink a, b;
    NetworkRouter router{{{&a, 1}, {&b, 2}}, nullptr};
    BipNode node;
    size_t delivered = 0;

    static BipNodeConfig config() {
        BipNodeConfig c;
        c.self = {0x7F000001, 47808};
        c.broadcast = {0x7FFFFFFF, 47808};
        c.maxForeignDevices = 2;
        c.bdtPeers = {{{0x0A000001, 47808}, 0xFFFFFFFF}};
        return c;
    }
    Harness() : node(config(), *this) {
        router.setApduHandler([this](const stavik::ApduIndication& i) { delivered += i.apdu.size(); });
    }
    void sendDatagram(const BipAddress&, std::span<const uint8_t> d) override { (void)describeBipDatagram(d); }
    void deliverNpdu(const BipAddress& from, std::span<const uint8_t> npdu, bool broadcast) override {
        uint8_t mac[6];
        toMac(from, mac);
        router.receive(0, mac, npdu, broadcast);
    }
    void note(const std::string&) override {}
};

const BipAddress kSenders[] = {
    {0x7F000002, 47808}, {0x7F000003, 47809}, {0x0A000001, 47808}, {0x7F000001, 47808}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    Harness h; // a fresh state per input keeps runs reproducible
    const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // several datagrams per input, each prefixed by a sender byte and a length byte
    std::span<const uint8_t> rest(data, size);
    int step = 0;
    while (rest.size() >= 2) {
        const BipAddress& from = kSenders[rest[0] % 4];
        const size_t length = std::min<size_t>(rest[1], rest.size() - 2);
        const auto datagram = rest.subspan(2, length);
        (void)describeBipDatagram(datagram);
        h.node.handleDatagram(now + std::chrono::seconds(step++), from, datagram);
        h.node.tick(now + std::chrono::seconds(step * 10));
        rest = rest.subspan(2 + length);
    }
    return 0;
}
