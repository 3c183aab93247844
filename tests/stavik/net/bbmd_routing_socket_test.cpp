// BBMD, foreign device and router roles on real UDP sockets bound to 127.0.0.1.
#include "net/network_layer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "net/bvlc_codec.h"
#include "udp_peer.h"

using namespace std::chrono_literals;
using namespace stavik;
using namespace stavik::net;
using namespace stavik::net::test;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs whole network layers on loopback UDP and checks them from both ends. A Node owns an I/O
// loop and a layer started from connect strings, and its APDU handler stores what arrives for
// waitApdu to poll. UdpPeer sockets play the other stations, so the tests can send hand-made
// frames and compare the raw bytes that come back. Ports that several parties must share are
// picked up front with freePort, whose probe socket is gone on return, leaving the number for a
// Node to bind.
uint16_t freePort() {
    UdpPeer probe;
    return probe.address().port;
}

// The extra settings are appended after the last semicolon, so callers pass complete KEY=value;
// pairs.
std::string bipString(int network, uint16_t port, const std::string& extra = "") {
    return "TYPE=BACNETIP;NETWORK=" + std::to_string(network) + ";UDPPORT=" + std::to_string(port) +
           ";IPADDRESS=127.0.0.1;SUBNETMASK=255.0.0.0;" + extra;
}

// The encoder returns the length it used, and the vector is cut to that, so the result compares
// equal to a received datagram.
Bytes npduFrame(BvlcFunction f, const Bytes& npdu) {
    Bytes out(1600);
    out.resize(encodeNpduFrame(out, f, npdu));
    return out;
}

// The layer holds on to the loop, so loop is declared first and destroyed last. The destructor
// body runs before any member goes away, so layer and loop are stopped while m and got, which the
// handler uses, still exist.
struct Node {
    IoLoop loop;
    NetworkLayer layer{loop};
    std::mutex m;
    std::vector<std::pair<BacnetAddress, Bytes>> got;
    bool started = false;
    std::vector<PortStartResult> results;

    explicit Node(const std::vector<std::string>& strings) {
        loop.start();
        // Set before start so that an APDU arriving right after the sockets open is not missed.
        // The bytes are copied because the test reads them after the handler has returned.
        layer.setApduHandler([this](const ApduIndication& i) {
            std::lock_guard lock(m);
            got.emplace_back(i.source, Bytes(i.apdu.begin(), i.apdu.end()));
        });
        // Kept as a flag for the test to assert on, since gtest's fatal assertions cannot be used
        // in a constructor.
        started = layer.start(strings, results);
    }
    ~Node() {
        layer.stop();
        loop.stop();
    }
    BipAddress address(int port = 0) const { return fromMac(layer.localMac(port).data()); }
    // Polls for the APDU at this arrival position, counted from 0, without removing it. It gives
    // up after 2000 sleeps of 1 ms, so after two seconds at the least. The lock is released before
    // the sleep, or the handler could not append.
    std::optional<std::pair<BacnetAddress, Bytes>> waitApdu(size_t index) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(m);
                if (got.size() > index)
                    return got[index];
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }
    bool broadcast(const Bytes& apdu) {
        bool ok = false;
        // A default BacnetAddress means a broadcast. ok and apdu are captured by reference, so
        // this relies on invoke returning after the lambda has run.
        loop.invoke([&] { ok = layer.sendApdu(BacnetAddress{}, apdu, false); });
        return ok;
    }
};

} // namespace

TEST(BbmdSockets, ForeignDeviceRegistersAndBroadcastsBothWays) {
    // Chosen first because the BBMD, the listener on the broadcast address and the foreign
    // device's BBMDPORTNO must agree on it.
    const uint16_t bbmdPort = freePort();
    Node bbmd({bipString(1, bbmdPort, "BBMDMAXFOREIGNDEVICES=4;")});
    ASSERT_TRUE(bbmd.started);
    UdpPeer bbmdSubnet(kLoopbackBroadcast, bbmdPort, true); // another station beside the BBMD
    ASSERT_TRUE(bbmdSubnet.bound());
    Node fd({bipString(1, 0, "BBMDIPADDRESS=127.0.0.1;BBMDPORTNO=" + std::to_string(bbmdPort) +
                                  ";FOREIGNDEVICEEXPIRYTIME=60;")});
    ASSERT_TRUE(fd.started);

    // the registration shows in the BBMD's table
    UdpPeer tool;
    std::vector<FdtEntryWire> fdt;
    // The registration travels while the test runs, so the first reads may find an empty table;
    // the request is repeated up to 200 times.
    for (int i = 0; i < 200 && fdt.empty(); ++i) {
        tool.sendTo(bbmd.address(), Bytes{0x81, 0x06, 0x00, 0x04});
        const auto ack = tool.receiveFunction(BvlcFunction::ReadFdtAck);
        ASSERT_TRUE(ack);
        fdt = decodeFdtEntries(decodeBvlc(ack->bytes)->table);
        if (fdt.empty())
            std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(fdt.size(), 1u);
    EXPECT_EQ(fdt[0].address, fd.address());
    EXPECT_EQ(fdt[0].ttl, 60);
    // An entry starts at the TTL plus 30 s of grace, here 90. More than 80 shows that the grace is
    // counted and leaves a slow run some ten seconds.
    EXPECT_GT(fdt[0].remaining, 80);

    // the foreign device's broadcast reaches the BBMD's application and its subnet
    ASSERT_TRUE(fd.broadcast(Bytes{0x10, 0x08}));
    const auto atBbmd = bbmd.waitApdu(0);
    ASSERT_TRUE(atBbmd);
    EXPECT_EQ(fromMac(atBbmd->first.mac.data()), fd.address());
    EXPECT_EQ(atBbmd->second, (Bytes{0x10, 0x08}));
    const auto onSubnet = bbmdSubnet.receiveFunction(BvlcFunction::ForwardedNpdu);
    ASSERT_TRUE(onSubnet);
    // The datagram itself comes from the BBMD, so the sender has to be read from the address
    // inside the Forwarded-NPDU.
    EXPECT_EQ(decodeBvlc(onSubnet->bytes)->originalSource, fd.address());

    // and the BBMD's own broadcast reaches the foreign device
    ASSERT_TRUE(bbmd.broadcast(Bytes{0x10, 0x00}));
    // Index 0 also shows that the device did not get its own broadcast back: an earlier echo would
    // sit here with 0x10 0x08.
    const auto atFd = fd.waitApdu(0);
    ASSERT_TRUE(atFd);
    EXPECT_EQ(fromMac(atFd->first.mac.data()), bbmd.address());
    EXPECT_EQ(atFd->second, (Bytes{0x10, 0x00}));

    // Delete-FDT-Entry answers success, and a Write-BDT is refused
    Bytes del(16);
    del.resize(encodeDeleteFdtEntry(del, fd.address()));
    tool.sendTo(bbmd.address(), del);
    auto result = tool.receiveFunction(BvlcFunction::Result);
    ASSERT_TRUE(result);
    EXPECT_EQ(decodeBvlc(result->bytes)->resultCode, kResultSuccess);
    tool.sendTo(bbmd.address(), Bytes{0x81, 0x01, 0x00, 0x04});
    result = tool.receiveFunction(BvlcFunction::Result);
    ASSERT_TRUE(result);
    EXPECT_EQ(decodeBvlc(result->bytes)->resultCode, kWriteBdtNak);
}

TEST(BbmdSockets, ForeignDeviceRenewsBeforeItsTimeToLiveRunsOut) {
    UdpPeer fakeBbmd;
    const BipAddress bbmdAddr = fakeBbmd.address();
    Node fd({bipString(1, 0, "BBMDIPADDRESS=127.0.0.1;BBMDPORTNO=" + std::to_string(bbmdAddr.port) +
                                  ";FOREIGNDEVICEEXPIRYTIME=1;")});
    ASSERT_TRUE(fd.started);
    const auto start = std::chrono::steady_clock::now();
    Bytes ok(8);
    ok.resize(encodeResult(ok, kResultSuccess));
    for (int i = 0; i < 3; ++i) {
        const auto reg = fakeBbmd.receiveFunction(BvlcFunction::RegisterForeignDevice);
        ASSERT_TRUE(reg) << "registration " << i;
        EXPECT_EQ(reg->bytes, (Bytes{0x81, 0x05, 0x00, 0x06, 0x00, 0x01}));
        EXPECT_EQ(reg->from, fd.address());
        fakeBbmd.sendTo(reg->from, ok);
    }
    // three registrations (start and two renewals) within about two half-TTL periods
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1800ms);
}

TEST(RouterSockets, RoutesBetweenTwoPortsAndAnswersWhoIsRouter) {
    const uint16_t portA = freePort(), portB = freePort();
    // Opened before the router starts, or its announcements at start would be lost.
    UdpPeer listenA(kLoopbackBroadcast, portA, true), listenB(kLoopbackBroadcast, portB, true);
    ASSERT_TRUE(listenA.bound() && listenB.bound());
    Node router({bipString(1, portA), bipString(2, portB)});
    ASSERT_TRUE(router.started);
    EXPECT_EQ(router.layer.portCount(), 2);

    // at start each side hears which network lies behind the router
    const auto iAmA = listenA.receive();
    ASSERT_TRUE(iAmA);
    // 0x80 marks a network message, type 0x01 is I-Am-Router-To-Network, and the network follows:
    // side A hears of 2, side B of 1.
    EXPECT_EQ(iAmA->bytes, npduFrame(BvlcFunction::OriginalBroadcastNpdu, Bytes{0x01, 0x80, 0x01, 0x00, 0x02}));
    const auto iAmB = listenB.receive();
    ASSERT_TRUE(iAmB);
    EXPECT_EQ(iAmB->bytes, npduFrame(BvlcFunction::OriginalBroadcastNpdu, Bytes{0x01, 0x80, 0x01, 0x00, 0x01}));

    // a station on network 1 asks who routes to network 2
    UdpPeer stationA, stationB;
    stationA.sendTo({kLoopbackBroadcast, portA},
                    npduFrame(BvlcFunction::OriginalBroadcastNpdu, Bytes{0x01, 0x80, 0x00, 0x00, 0x02}));
    auto answer = listenA.receive();
    // An empty receive ends the loop as well, and the assert below then reports the missing
    // answer.
    while (answer && answer->from != router.address(0)) // the question itself is heard too
        answer = listenA.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, iAmA->bytes);

    // it sends through the router to a station on network 2
    uint8_t macB[6];
    toMac(stationB.address(), macB);
    // Control 0x24 is destination present (0x20) plus reply expected (0x04); network 2 and a MAC
    // of 6 bytes follow, then hop count 0xFF and the APDU.
    Bytes toB = {0x01, 0x24, 0x00, 0x02, 0x06};
    toB.insert(toB.end(), macB, macB + 6);
    toB.insert(toB.end(), {0xFF, 0x00, 0x05, 0x07, 0x0C});
    stationA.sendTo(router.address(0), npduFrame(BvlcFunction::OriginalUnicastNpdu, toB));
    const auto atB = stationB.receive();
    ASSERT_TRUE(atB);
    EXPECT_EQ(atB->from, router.address(1));
    uint8_t macA[6];
    toMac(stationA.address(), macA);
    // The last router drops the destination and hop count and adds the source instead: 0x0C is
    // source present (0x08) plus the reply bit carried over, then network 1 and station A's MAC.
    Bytes expected = {0x01, 0x0C, 0x00, 0x01, 0x06};
    expected.insert(expected.end(), macA, macA + 6);
    expected.insert(expected.end(), {0x00, 0x05, 0x07, 0x0C});
    EXPECT_EQ(atB->bytes, npduFrame(BvlcFunction::OriginalUnicastNpdu, expected));

    // a network nobody routes to is rejected to the sender
    stationA.sendTo(router.address(0),
                    npduFrame(BvlcFunction::OriginalUnicastNpdu,
                              Bytes{0x01, 0x24, 0x00, 0x09, 0x01, 0x55, 0xFF, 0x00, 0x05, 0x07, 0x0C}));
    const auto rejected = stationA.receive();
    ASSERT_TRUE(rejected);
    // Reject-Message-To-Network (0x03) with reason 0x01 and the network that was asked for, 9.
    EXPECT_EQ(rejected->bytes,
              npduFrame(BvlcFunction::OriginalUnicastNpdu, Bytes{0x01, 0x80, 0x03, 0x01, 0x00, 0x09}));
    EXPECT_TRUE(router.got.empty());
}
