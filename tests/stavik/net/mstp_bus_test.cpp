// An MS/TP bus of real stacks over pseudo-terminals at 38400 baud: the
// gateway's stack (BACnet/IP and MS/TP, so a router) and test devices on
// the line.  The token passes, a late station is found, a station that
// leaves is dropped, and a workstation on BACnet/IP reads and writes
// objects of a device on the bus through the gateway, which refuses a
// request for a network it does not reach.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "device_process.h"
#include "mstp_gateway.h"
#include "rs485_bus.h"
#include "udp_peer.h"
#include "platform/registry.h"
#include "stavik.h"

using namespace stavik::net;
using namespace stavik::net::test;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

constexpr int kBaud = 38400;
constexpr uint8_t kToken = 0, kPollForMaster = 1;

std::string mstpPort(int com, int station) { return mstpConnectString(com, station, 4); }

bool hasToken(const std::vector<Rs485Bus::Seen>& frames, uint8_t from, uint8_t to) {
    for (const auto& f : frames)
        if (f.type == kToken && f.source == from && f.destination == to)
            return true;
    return false;
}

// A confirmed request to station mac on a network behind the router (the bus: 2), in a BACnet/IP datagram.
Bytes routedRequest(uint8_t mac, uint8_t invokeId, const Bytes& service, uint8_t network = 2) {
    Bytes d = {0x81, 0x0A, 0x00, 0x00, 0x01, 0x24, 0x00, network, 0x01, mac, 0xFF, 0x00, 0x05, invokeId};
    for (uint8_t b : service) // not insert(): gcc 12 warns about it falsely here
        d.push_back(b);
    d[2] = static_cast<uint8_t>(d.size() >> 8);
    d[3] = static_cast<uint8_t>(d.size());
    return d;
}

Bytes readProperty(uint32_t type, uint32_t instance, uint8_t property) {
    const uint32_t id = type << 22 | instance;
    return {0x0C, 0x0C, uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id), 0x19, property};
}

struct MstpBus : testing::Test {
    Rs485Bus bus{3, kBaud};
    fs::path home;
    int udpPort = 0;
    std::string logPath;

    void SetUp() override {
        ASSERT_TRUE(bus.ok()) << "no pseudo-terminals";
        char dir[] = "/tmp/mstp_bus_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        home = dir;
        ::setenv("PONTYX_HOME", dir, 1);
        registry::ResetCache();
        mapComPorts(bus, 3);
        logPath = (home / "stack.log").string();
        stavik_mem_init();
    }
    void TearDown() override {
        stavik_destroy();
        stavik_mem_term();
        fs::remove_all(home);
    }

    // The gateway's stack: BACnet/IP on 127.0.0.1 (network 1) and MS/TP station 1 on Com 1 (network 2).
    void startGateway() {
        bus.attach(0, true);
        udpPort = startGatewayStack(2001, {mstpPort(1, 1)}, logPath.c_str());
        ASSERT_NE(udpPort, 0) << "gateway stack did not start";
    }

    std::optional<Datagram> ask(UdpPeer& peer, uint8_t mac, uint8_t invokeId, const Bytes& service) {
        peer.sendTo({kLoopback, static_cast<uint16_t>(udpPort)}, routedRequest(mac, invokeId, service));
        for (int i = 0; i < 10; ++i) {
            auto d = peer.receive(3000);
            if (!d)
                return std::nullopt;
            // an answer from network 2, station mac: 81 0A len | 01 08 00 02 01 mac | APDU
            const Bytes& b = d->bytes;
            if (b.size() > 11 && b[4] == 0x01 && (b[5] & 0x08) && b[8] == 0x01 && b[9] == mac && b[11] == invokeId)
                return d;
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(MstpBus, TokenPassesLateStationJoinsLeavingStationIsDroppedAndRequestsCrossTheRouter) {
    startGateway();
    bus.attach(1, true);
    DeviceProcess a(2002, mstpPort(2, 2), {});
    ASSERT_TRUE(a.ready());
    // the token goes round between the gateway (1) and station 2
    ASSERT_TRUE(bus.waitFor(0, [](const auto& f) { return hasToken(f, 1, 2) && hasToken(f, 2, 1); }, 5s));

    // a station that joins late is found by the maintenance poll and gets the token
    const size_t beforeJoin = bus.frameCount();
    bus.attach(2, true);
    DeviceProcess b(2003, mstpPort(3, 3), {});
    ASSERT_TRUE(b.ready());
    ASSERT_TRUE(bus.waitFor(beforeJoin, [](const auto& f) { return hasToken(f, 2, 3) && hasToken(f, 3, 1); }, 5s));

    // a workstation on BACnet/IP reads both devices on the bus through the gateway
    UdpPeer workstation;
    for (uint8_t mac : {2, 3}) {
        const auto answer = ask(workstation, mac, mac, readProperty(8, 2000 + mac, 75));
        ASSERT_TRUE(answer) << "no answer from station " << int(mac);
        const Bytes& r = answer->bytes;
        ASSERT_GE(r.size(), 20u);
        EXPECT_EQ(r[10], 0x30); // ComplexACK
        EXPECT_EQ(r[12], 0x0C);
        const uint32_t id = uint32_t(r[r.size() - 5]) << 24 | uint32_t(r[r.size() - 4]) << 16 |
                            uint32_t(r[r.size() - 3]) << 8 | r[r.size() - 2];
        EXPECT_EQ(id, (8u << 22) | (2000u + mac));
    }
    // and writes a value there, which reads back
    const Bytes write = {0x0F, 0x0C, 0x00, 0x80, 0x00, 0x01, 0x19, 0x55, 0x3E, 0x44, 0x42, 0x28, 0x00, 0x00, 0x3F};
    const auto ack = ask(workstation, 2, 9, write);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->bytes[10], 0x20); // SimpleACK
    const auto back = ask(workstation, 2, 10, readProperty(2, 1, 85));
    ASSERT_TRUE(back);
    const Bytes& v = back->bytes;
    ASSERT_GE(v.size(), 6u);
    EXPECT_EQ(Bytes(v.end() - 6, v.end() - 1), (Bytes{0x44, 0x42, 0x28, 0x00, 0x00})); // REAL 42.0, closing tag

    // a request for a network the gateway has no port or route to is refused
    workstation.sendTo({kLoopback, static_cast<uint16_t>(udpPort)}, routedRequest(2, 11, readProperty(8, 2002, 75), 9));
    bool rejected = false;
    while (!rejected) {
        const auto d = workstation.receive(3000);
        ASSERT_TRUE(d) << "no Reject-Message-To-Network";
        // network message 03, reason 1 (not a known network), network 9
        const Bytes reject = {0x01, 0x80, 0x03, 0x01, 0x00, 0x09};
        rejected = d->bytes.size() == 4 + reject.size() && std::equal(reject.begin(), reject.end(), d->bytes.begin() + 4);
    }

    // station 3 leaves: 2 gives up passing it the token and closes the ring with the gateway
    b.stop(true);
    bus.attach(2, false);
    const size_t afterLeave = bus.frameCount();
    ASSERT_TRUE(bus.waitFor(afterLeave, [](const auto& f) {
        for (size_t i = 0; i < f.size(); ++i)
            if (f[i].type == kPollForMaster && f[i].source == 2) {
                const std::vector<Rs485Bus::Seen> rest(f.begin() + static_cast<long>(i), f.end());
                return hasToken(rest, 2, 1) && hasToken(rest, 1, 2);
            }
        return false;
    }, 5s));
    const size_t settled = bus.frameCount();
    std::this_thread::sleep_for(300ms);
    const auto later = bus.frames();
    const std::vector<Rs485Bus::Seen> tail(later.begin() + static_cast<long>(settled), later.end());
    EXPECT_TRUE(hasToken(tail, 2, 1));
    EXPECT_FALSE(hasToken(tail, 2, 3));

    // the gateway's stack log traces the MS/TP frames
    stavik_destroy();
    std::ifstream log(logPath);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("MS/TP Data-Expecting-Reply 1->2"), std::string::npos);
    EXPECT_NE(text.str().find("MS/TP Reply-To-Poll-For-Master"), std::string::npos);
}

TEST_F(MstpBus, AMissingSerialDeviceFailsOnlyItsPort) {
    registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, "ComPort9", (home / "no-such-tty").string());
    StavikInitParams params{};
    params.device_instance = 2001;
    std::snprintf(stavik_allocate_connect_string(params.ports, 0, STAVIK_CONNECT_STRING_SIZE),
                  STAVIK_CONNECT_STRING_SIZE, "%s", "TYPE=BACNETIP;NETWORK=1;UDPPORT=0;IPADDRESS=127.0.0.1;");
    std::snprintf(stavik_allocate_connect_string(params.ports, 1, STAVIK_CONNECT_STRING_SIZE),
                  STAVIK_CONNECT_STRING_SIZE, "%s", mstpPort(9, 1).c_str());
    ASSERT_EQ(stavik_init(&params), 0);
    EXPECT_EQ(params.ports[0].error, 0);
    EXPECT_EQ(params.ports[1].error, 1);
    const std::string error = params.ports[1].error_text;
    EXPECT_NE(error.find("Com 9: cannot open"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    stavik_destroy_connect_strings(params.ports);
}
