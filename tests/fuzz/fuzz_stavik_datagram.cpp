// Whole BACnet/IP datagrams through the BVLC, the NPDU with routing and the
// device's application layer, as the I/O thread handles them, without a
// socket.  An input is a sequence of [sender][length][datagram] records; a
// sender octet of 0xF0 or more hands the datagram over as cut off.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "net/bip_node.h"
#include "net/network_router.h"
#include "stavik_app_harness.h"

using namespace stavik;
using namespace stavik::net;

namespace {

// Swallows whatever the router forwards and reports success. The receiver is dropped, so input
// gets into the router only through the deliver methods of Stack.
struct NullLink : Datalink {
    uint8_t mac[6] = {127, 0, 0, 1, 0xBA, 0xC0};
    void setReceiver(Receiver) override {}
    bool send(std::span<const uint8_t>, std::span<const uint8_t>) override { return true; }
    size_t maxApdu() const override { return 1476; }
    std::span<const uint8_t> localMac() const override { return mac; }
    std::string name() const override { return "null"; }
    void close() override {}
};

// The router pointer stays null until the constructor body of Stack sets it, so nothing may be
// sent before then.
struct RouterTransport : ApduTransport {
    NetworkRouter* router = nullptr;
    bool send(const BacnetAddress& to, std::span<const uint8_t> apdu, bool expectingReply) override {
        return router->sendApdu(to, apdu, expectingReply, 0);
    }
    size_t maxApdu(const BacnetAddress& to) const override { return router->maxApdu(to); }
};

// Member order matters: the router points at both links and the device refers to the transport, so
// each is built after what it uses. Destruction runs backwards and stops the device while router
// and links still exist.
struct Stack : BipNode::Output {
    NullLink a, b;
    NetworkRouter router{{{&a, 1}, {&b, 2}}, nullptr};
    RouterTransport transport;
    BipNode node;
    fuzz::Device device;

    static BipNodeConfig Config() {
        BipNodeConfig c;
        c.self = {0x7F000001, 47808};
        c.broadcast = {0x7FFFFFFF, 47808};
        c.maxForeignDevices = 2;
        return c;
    }
    Stack() : node(Config(), *this), device(transport) {
        transport.router = &router;
        router.setApduHandler([this](const ApduIndication& i) { device.app.onApdu(i.source, i.apdu, i.truncated); });
    }
    void sendDatagram(const BipAddress&, std::span<const uint8_t>) override {}
    void deliverNpdu(const BipAddress& from, std::span<const uint8_t> npdu, bool broadcast) override {
        uint8_t mac[6];
        toMac(from, mac);
        // Index 0 is link a, network 1: everything arrives there, and network 2 is reached only by
        // routing.
        router.receive(0, mac, npdu, broadcast);
    }
    void deliverTruncatedNpdu(const BipAddress& from, std::span<const uint8_t> head) override {
        uint8_t mac[6];
        toMac(from, mac);
        router.receive(0, mac, head, false, true);
    }
    void note(const std::string&) override {}
};

const BipAddress kSenders[] = {{0x7F000002, 47808}, {0x7F000003, 47809}, {0x0A000001, 47808}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Loop().invoke([&] {
        Stack stack;
        const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        std::span<const uint8_t> rest(data, size);
        int step = 0;
        while (rest.size() >= 2) {
            const BipAddress& from = kSenders[rest[0] % 3];
            // The last record may promise more than is left, so its length is cut to the
            // remainder. A zero length still consumes two bytes, so the loop ends.
            const size_t length = std::min<size_t>(rest[1], rest.size() - 2);
            // Octet 0xF1 gives sender 1 (241 % 3) and the truncated path, which leaves the step
            // clock where it was.
            if ((rest[0] & 0xF0) == 0xF0) // as if the datagram went on past the receive buffer
                stack.node.handleTruncated(from, rest.subspan(2, length));
            else
                stack.node.handleDatagram(start + std::chrono::seconds(step++), from, rest.subspan(2, length));
            // A record may have switched communication off; turning it on again keeps the rest of
            // the input from meeting a mute device.
            stack.device.app.setCommunication(Communication::Enabled, 0);
            rest = rest.subspan(2 + length);
        }
    });
    return 0;
}
