// Raw BACnet/IP datagrams through BVLC decoding, the BBMD and foreign device
// tables, NPDU decoding and routing between two ports.  An input holds
// several datagrams, each after two bytes: the low 2 bits of the first pick
// the sender, its other bits and the second byte give the length.  So
// registrations and later requests of the same sender meet in one run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/frame_trace.h"
#include "net/network_router.h"
#include "net/offline_bip_port.h"

using namespace stavik::net;

namespace {

BipNodeConfig bbmdConfig(uint32_t ip) {
    BipNodeConfig c;
    c.self = {ip, 47808};
    c.broadcast = {ip | 0xFF, 47808};
    c.maxForeignDevices = 2;
    c.bdtPeers = {{{0x0A000001, 47808}, 0xFFFFFFFF}};
    return c;
}

const BipAddress kSenders[] = {
    {0x7F000002, 47808}, {0x7F000003, 47809}, {0x0A000001, 47808}, {0x7F000001, 47808}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto describeSent = [](const BipAddress&, std::span<const uint8_t> d) { (void)describeBipDatagram(d); };
    OfflineBipPort portA(bbmdConfig(0x7F000001), describeSent);
    OfflineBipPort portB(bbmdConfig(0xC0A80001), describeSent);
    NetworkRouter router({{&portA, 1}, {&portB, 2}}, nullptr);
    size_t delivered = 0;
    router.setApduHandler([&](const stavik::ApduIndication& i) { delivered += i.apdu.size(); });
    portA.setReceiver([&](auto mac, auto npdu, bool bc) { router.receive(0, mac, npdu, bc); });
    portB.setReceiver([&](auto mac, auto npdu, bool bc) { router.receive(1, mac, npdu, bc); });

    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::span<const uint8_t> rest(data, size);
    int step = 0;
    while (rest.size() >= 2) {
        const BipAddress& from = kSenders[rest[0] % 4];
        const size_t length = std::min<size_t>(size_t(rest[0] >> 2) << 8 | rest[1], rest.size() - 2);
        const auto datagram = rest.subspan(2, length);
        (void)describeBipDatagram(datagram);
        const auto now = start + std::chrono::seconds(10 * step++);
        portA.feed(now, from, datagram);
        portA.node().tick(now);
        rest = rest.subspan(2 + length);
    }
    return 0;
}
