// The network layer on real UDP sockets bound to 127.0.0.1.
#include "net/network_layer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "net/npdu_codec.h"
#include "udp_peer.h"

using namespace std::chrono_literals;
using namespace stavik;
using namespace stavik::net;
using namespace stavik::net::test;

namespace {

const std::string kLoopbackPort = "TYPE=BACNETIP;NETWORK=1;UDPPORT=0;IPADDRESS=127.0.0.1;SUBNETMASK=255.0.0.0;";

std::vector<uint8_t> frame(BvlcFunction f, std::span<const uint8_t> npdu) {
    std::vector<uint8_t> out(1600);
    // The encoder fills the front of the large buffer and returns the length it used, so this cuts
    // the vector to the exact frame.
    out.resize(encodeNpduFrame(out, f, npdu));
    return out;
}

// A started network layer that records what it delivers.
struct Device {
    // Declared before the layer, which holds a reference to it: the loop is built first and
    // destroyed last.
    IoLoop loop;
    NetworkLayer layer{loop};
    // Guards got and apdus, which the handler fills while the test thread reads them.
    std::mutex m;
    // Entry i here and entry i of apdus come from the same message. Read the octets from apdus,
    // because the span kept here is only good during the handler call.
    std::vector<ApduIndication> got; // apdu spans are copied into bytes
    std::vector<std::vector<uint8_t>> apdus;

    explicit Device(const std::vector<std::string>& strings = {kLoopbackPort}) {
        loop.start();
        // Set before start, so that no datagram can arrive without being recorded.
        layer.setApduHandler([this](const ApduIndication& ind) {
            std::lock_guard lock(m);
            got.push_back(ind);
            apdus.emplace_back(ind.apdu.begin(), ind.apdu.end());
        });
        std::vector<PortStartResult> results;
        // Kept for the tests to assert, since a fatal gtest assertion cannot be used in a
        // constructor.
        started = layer.start(strings, results);
    }
    ~Device() {
        // The layer stops while its loop still runs and while the members that the handler uses
        // still exist.
        layer.stop();
        loop.stop();
    }
    bool started = false;
    BipAddress address(int port = 0) const {
        const auto mac = layer.localMac(port);
        // A BACnet/IP MAC is four octets of address and two of port. Any other length, such as
        // that of a port that is not there, gives a default address.
        return mac.size() == 6 ? fromMac(mac.data()) : BipAddress{};
    }
    // Polls about every millisecond for roughly two seconds, then gives up with false. The lock is
    // dropped before each sleep, or the handler could hardly get in to add a message.
    bool waitApdus(size_t n) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(m);
                if (apdus.size() >= n)
                    return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    bool send(const BacnetAddress& to, std::vector<uint8_t> apdu) {
        bool ok = false;
        // Sending happens on the loop. The lambda writes ok by reference, so this relies on invoke
        // returning only after the lambda has run.
        loop.invoke([&] { ok = layer.sendApdu(to, apdu, false); });
        return ok;
    }
};

const std::vector<uint8_t> kNpduWhoIs = {0x01, 0x00, 0x10, 0x08};       // local, Who-Is
// 0x01 is the protocol version and 0x04 the control bit for an expected reply. The APDU is the
// four octets after them, which is what the handler should see.
const std::vector<uint8_t> kNpduReadProperty = {0x01, 0x04, 0x00, 0x05, 0x01, 0x0C}; // expecting reply

} // namespace

TEST(NetworkLayerSockets, UnicastRoundTrip) {
    Device dev;
    ASSERT_TRUE(dev.started);
    const BipAddress devAddr = dev.address();
    EXPECT_EQ(devAddr.ip, kLoopback);
    EXPECT_NE(devAddr.port, 0);
    UdpPeer peer;
    peer.sendTo(devAddr, frame(BvlcFunction::OriginalUnicastNpdu, kNpduReadProperty));
    ASSERT_TRUE(dev.waitApdus(1));
    BacnetAddress source;
    {
        // The lock ends with this block. Holding it across dev.send could deadlock: send waits for
        // the loop, while a handler on the loop would wait for the mutex.
        std::lock_guard lock(dev.m);
        source = dev.got[0].source;
        EXPECT_TRUE(dev.got[0].expectingReply);
        EXPECT_EQ(dev.apdus[0], (std::vector<uint8_t>{0x00, 0x05, 0x01, 0x0C}));
    }
    // Network 0 means the sender is on the local network, so its MAC is simply the peer's UDP
    // address and can be used as the destination of the answer.
    EXPECT_EQ(source.net, 0);
    ASSERT_EQ(source.macLen, 6);
    EXPECT_EQ(fromMac(source.mac.data()), peer.address());

    const std::vector<uint8_t> answer = {0x30, 0x01, 0x0C};
    ASSERT_TRUE(dev.send(source, answer));
    const auto d = peer.receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->from, devAddr);
    // The control octet is 0x00 because send passes false for the expected reply and a local
    // destination needs no network address.
    EXPECT_EQ(d->bytes, frame(BvlcFunction::OriginalUnicastNpdu, std::vector<uint8_t>{0x01, 0x00, 0x30, 0x01, 0x0C}));
}

TEST(NetworkLayerSockets, WithoutAnAddressThePortListensOnAllInterfaces) {
    Device dev({"TYPE=BACNETIP;NETWORK=1;UDPPORT=0;"});
    ASSERT_TRUE(dev.started);
    UdpPeer peer;
    peer.sendTo({kLoopback, dev.address().port}, frame(BvlcFunction::OriginalUnicastNpdu, kNpduReadProperty));
    ASSERT_TRUE(dev.waitApdus(1));
    BacnetAddress source;
    {
        std::lock_guard lock(dev.m);
        source = dev.got[0].source;
    }
    ASSERT_TRUE(dev.send(source, {0x30, 0x01, 0x0C}));
    const auto d = peer.receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->from.port, dev.address().port);
}

TEST(NetworkLayerSockets, BroadcastsOnLoopbackUseTheDirectedBroadcastAddress) {
    Device dev;
    ASSERT_TRUE(dev.started);
    const BipAddress devAddr = dev.address();
    // another station of the same network listens on the broadcast address
    UdpPeer listener(kLoopbackBroadcast, devAddr.port, true);
    ASSERT_TRUE(listener.bound());
    // A default address has no network and no MAC, which makes this a local broadcast.
    ASSERT_TRUE(dev.send(BacnetAddress{}, {0x10, 0x00}));
    const auto d = listener.receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->from, devAddr);
    EXPECT_EQ(d->bytes, frame(BvlcFunction::OriginalBroadcastNpdu, std::vector<uint8_t>{0x01, 0x00, 0x10, 0x00}));

    // and the device hears broadcasts of others, but not its own
    UdpPeer other;
    other.sendTo({kLoopbackBroadcast, devAddr.port}, frame(BvlcFunction::OriginalBroadcastNpdu, kNpduWhoIs));
    ASSERT_TRUE(dev.waitApdus(1));
    // Time for a wrongly accepted copy of the device's own broadcast to show up. The count must
    // still be 1 after it, from the other peer alone.
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(dev.m);
    ASSERT_EQ(dev.apdus.size(), 1u);
    EXPECT_EQ(fromMac(dev.got[0].source.mac.data()), other.address());
}

TEST(NetworkLayerSockets, GlobalBroadcastCarriesTheGlobalNetwork) {
    Device dev;
    ASSERT_TRUE(dev.started);
    UdpPeer listener(kLoopbackBroadcast, dev.address().port, true);
    BacnetAddress global;
    global.net = 0xFFFF;
    ASSERT_TRUE(dev.send(global, {0x10, 0x08}));
    const auto d = listener.receive();
    ASSERT_TRUE(d);
    // Control 0x20 says that a destination follows: network 0xFFFF, MAC length 0 for broadcast,
    // and a hop count of 0xFF. The last two octets are the APDU.
    EXPECT_EQ(d->bytes, frame(BvlcFunction::OriginalBroadcastNpdu,
                              std::vector<uint8_t>{0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF, 0x10, 0x08}));
}

TEST(NetworkLayerSockets, PortsThatCannotStartGiveAClearErrorAndTheOthersRun) {
    // Lives to the end of the test, so the port stays occupied for the first case.
    UdpPeer taken; // holds a loopback port
    const uint16_t takenPort = taken.address().port;
    // Uses network 1, which is what makes the case with NETWORK=1 a duplicate.
    const std::string good = "TYPE=BACNETIP;NETWORK=1;UDPPORT=0;IPADDRESS=127.0.0.1;";
    struct Case {
        std::string connect;
        std::string expected; // part of the error text
    } cases[] = {
        {"TYPE=BACNETIP;NETWORK=2;UDPPORT=" + std::to_string(takenPort) + ";IPADDRESS=127.0.0.1;", "address in use"},
        {"TYPE=BACNETIP;NETWORK=2;UDPPORT=0;IPADDRESS=192.0.2.254;", "no interface has this address"},
        {"TYPE=BACNETIP;NETWORK=2;UDPPORT=0;IPADDRESS=banana;", "IPADDRESS 'banana' is not an IPv4 address"},
        {"TYPE=BACNETIP;NETWORK=2;UDPPORT=0;IPADDRESS=127.0.0.1;SUBNETMASK=1.2.3;", "SUBNETMASK"},
        {"TYPE=BACNETIP;NETWORK=0;UDPPORT=0;IPADDRESS=127.0.0.1;", "NETWORK 0 is out of range 1 to 65534"},
        {"TYPE=BACNETIP;NETWORK=1;UDPPORT=0;IPADDRESS=127.0.0.1;", "network 1 is used by another port"},
        {"TYPE=BACNETIP;NETWORK=2;UDPPORT=70000;", "UDPPORT 70000 is out of range"},
        {"TYPE=BACNETMSTP;NETWORK=2;PORT=1;BAUDRATE=1234;", "BAUDRATE 1234 is not supported"},
        {"TYPE=BACNETMSTP;NETWORK=2;TS=9;MAX_MASTER=5;", "TS 9 is above MAX_MASTER 5"},
        {"TYPE=BACNETPTP;NETWORK=2;PORT=1;BAUDRATE=76800;", "BAUDRATE 76800 is not supported"},
        {"TYPE=BACNETPTP;NETWORK=2;PORT=17;", "PORT 17 is out of range 1 to 16"},
        {"TYPE=BACNETLON;NETWORK=2;", "port type is not supported"},
        {"", "port type is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connect);
        // A new loop and layer for each case, so that no port of an earlier case can affect the
        // next.
        IoLoop loop;
        loop.start();
        NetworkLayer layer(loop);
        std::vector<PortStartResult> results;
        // the failing port has its error; the good one runs
        EXPECT_TRUE(layer.start({good, c.connect}, results));
        // Results come in the order of the connect strings, one for each, whether the port started
        // or not.
        ASSERT_EQ(results.size(), 2u);
        EXPECT_TRUE(results[0].ok);
        EXPECT_FALSE(results[1].ok);
        EXPECT_NE(results[1].error.find(c.expected), std::string::npos) << results[1].error;
        // Error texts stay under 128 characters, even where they quote a value from the connect
        // string.
        EXPECT_LT(results[1].error.size(), 128u);
        EXPECT_EQ(layer.portCount(), 1);
        // alone it fails the start
        if (c.expected.find("another port") == std::string::npos) {
            // The duplicate network is an error only beside the good port, so that case is left
            // out here. The layer is still running at this call; afterwards the earlier good port
            // is gone too.
            EXPECT_FALSE(layer.start({c.connect}, results));
            EXPECT_EQ(layer.portCount(), 0);
        }
    }
}

TEST(NetworkLayerSockets, StopReleasesTheSocketsOfGoodPorts) {
    uint16_t port;
    {
        // Finds a free port number and gives it back at the end of the block, so the layer can
        // bind it by number.
        UdpPeer probe;
        port = probe.address().port;
    }
    IoLoop loop;
    loop.start();
    NetworkLayer layer(loop);
    std::vector<PortStartResult> results;
    const std::string good = "TYPE=BACNETIP;NETWORK=1;UDPPORT=" + std::to_string(port) + ";IPADDRESS=127.0.0.1;";
    // One working port is enough for start to succeed; the second fails on its baud rate.
    ASSERT_TRUE(layer.start({good, "TYPE=BACNETMSTP;NETWORK=2;BAUDRATE=5;"}, results));
    EXPECT_FALSE(results[1].ok);
    layer.stop();
    {
        // Binding the same port works only if stop has closed the socket. This peer is gone again
        // before the layer restarts on that port below.
        UdpPeer again(kLoopback, port);
        EXPECT_TRUE(again.bound());
    }
    // API ports are accepted and open nothing
    EXPECT_TRUE(layer.start({good, "TYPE=BACNETAPI;"}, results));
    EXPECT_EQ(layer.portCount(), 1);
    EXPECT_EQ(layer.portNetwork(0), 1);
    layer.stop();
    EXPECT_EQ(layer.portCount(), 0);
}

TEST(NetworkLayerSockets, StopFromInsideTheHandlerIsSafe) {
    IoLoop loop;
    loop.start();
    NetworkLayer layer(loop);
    // Atomic because the handler counts while the test thread polls.
    std::atomic<int> calls{0};
    layer.setApduHandler([&](const ApduIndication&) {
        ++calls;
        layer.stop(); // e.g. a reinitialize request
    });
    std::vector<PortStartResult> results;
    ASSERT_TRUE(layer.start({kLoopbackPort}, results));
    const BipAddress addr = fromMac(layer.localMac(0).data());
    UdpPeer peer;
    const auto one = frame(BvlcFunction::OriginalUnicastNpdu, kNpduWhoIs);
    for (int i = 0; i < 5; ++i) // a burst: the rest is never handled
        peer.sendTo(addr, one);
    for (int i = 0; i < 2000 && calls == 0; ++i)
        std::this_thread::sleep_for(1ms);
    // An empty task gets its turn only when the loop is done with the running handler, so the stop
    // inside it has finished before the checks.
    loop.invoke([] {});
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(layer.portCount(), 0);
    loop.stop();
}

TEST(NetworkLayerSockets, TraceShowsFramesAndWhyBadOnesAreDropped) {
    IoLoop loop;
    loop.start();
    NetworkLayer layer(loop);
    std::mutex m;
    std::vector<std::string> lines;
    layer.setTrace([&](const std::string& line) {
        std::lock_guard lock(m);
        lines.push_back(line);
    });
    // The answer is what produces the TX trace line: the high four bits of 0x20 give type 2, and
    // the APDU has 3 octets.
    layer.setApduHandler([&](const ApduIndication& ind) { layer.sendApdu(ind.source, std::vector<uint8_t>{0x20, 0x05, 0x0F}, false); });
    std::vector<PortStartResult> results;
    ASSERT_TRUE(layer.start({kLoopbackPort}, results));
    UdpPeer peer;
    peer.sendTo(fromMac(layer.localMac(0).data()), frame(BvlcFunction::OriginalUnicastNpdu, kNpduReadProperty));
    // Waits for the answer, so the good exchange is complete before the bad datagrams follow.
    ASSERT_TRUE(peer.receive());
    // The length field says 0x0030, that is 48 octets, but the datagram has only 5.
    peer.sendTo(fromMac(layer.localMac(0).data()), std::vector<uint8_t>{0x81, 0x0A, 0x00, 0x30, 0x01});
    std::vector<uint8_t> huge(3000, 0x01);
    huge[0] = 0x81;
    huge[1] = 0x0A;
    // 3000 is 0x0BB8, sent as 0x0B and 0xB8. The length is right, so this datagram stands out by
    // its size and not by a mismatch.
    huge[2] = 3000 >> 8;
    huge[3] = 3000 & 0xFF;
    peer.sendTo(fromMac(layer.localMac(0).data()), huge);
    huge[1] = 0x0B; // a broadcast is not answered
    peer.sendTo(fromMac(layer.localMac(0).data()), huge);
    loop.invoke([] {});
    std::this_thread::sleep_for(20ms);
    // With the layer and the loop stopped no more lines are added, so the vector is read below
    // without the mutex.
    layer.stop();
    loop.stop();
    const std::string p = toString(peer.address());
    const std::vector<std::string> expected = {
        "RX port 0 " + p + " Original-Unicast-NPDU APDU 4 bytes type 0 expecting reply",
        "TX port 0 " + p + " Original-Unicast-NPDU APDU 3 bytes type 2",
        "RX port 0 " + p + " bad BVLC (BVLC length does not match the datagram, 5 bytes)",
        "port 0: dropped datagram from " + p + ": BVLC length does not match the datagram",
        "port 0: oversized datagram from " + p + ": only its header is read",
        "port 0: dropped oversized datagram from " + p,
    };
    // Each line is searched for anywhere in the trace, so other lines and their order do not
    // matter.
    for (const auto& e : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), e), lines.end()) << e;
}
