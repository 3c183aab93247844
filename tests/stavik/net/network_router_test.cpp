// Routing between ports and the network layer messages, over recording datalinks.
#include "net/network_router.h"

#include <gtest/gtest.h>

#include <memory>

using namespace stavik;
using namespace stavik::net;
using Bytes = std::vector<uint8_t>;

namespace {

struct FakeLink : Datalink {
    explicit FakeLink(Bytes mac) : mac_(std::move(mac)) {}
    struct Frame {
        Bytes to; // empty: broadcast
        Bytes npdu;
    };
    std::vector<Frame> sent;
    void setReceiver(Receiver) override {}
    bool send(std::span<const uint8_t> to, std::span<const uint8_t> npdu) override {
        sent.push_back({Bytes(to.begin(), to.end()), Bytes(npdu.begin(), npdu.end())});
        return true;
    }
    size_t maxApdu() const override { return 1476; }
    std::span<const uint8_t> localMac() const override { return mac_; }
    std::string name() const override { return "fake"; }
    void close() override {}
    Bytes mac_;
};

// A router of two ports: network 1 (our MAC 0x01) and network 2 (our MAC 0x02).
struct TwoPorts : testing::Test {
    FakeLink a{{0x01}}, b{{0x02}};
    std::vector<ApduIndication> got;
    std::vector<Bytes> apdus;
    NetworkRouter router{{{&a, 1}, {&b, 2}}, nullptr};
    TwoPorts() {
        router.setApduHandler([this](const ApduIndication& i) {
            got.push_back(i);
            apdus.emplace_back(i.apdu.begin(), i.apdu.end());
        });
    }
};

const Bytes kStation = {0x33};

} // namespace

TEST_F(TwoPorts, AnnouncesEachOtherNetworkAtStart) {
    router.announceRoutes();
    ASSERT_EQ(a.sent.size(), 1u);
    EXPECT_TRUE(a.sent[0].to.empty());
    EXPECT_EQ(a.sent[0].npdu, (Bytes{0x01, 0x80, 0x01, 0x00, 0x02}));
    ASSERT_EQ(b.sent.size(), 1u);
    EXPECT_EQ(b.sent[0].npdu, (Bytes{0x01, 0x80, 0x01, 0x00, 0x01}));
}

TEST_F(TwoPorts, ForwardsToTheOtherNetworkAddingTheSourceAndBack) {
    // station 0x33 on network 1 reads a device 0x44 on network 2
    router.receive(0, kStation, Bytes{0x01, 0x24, 0x00, 0x02, 0x01, 0x44, 0xFF, 0x00, 0x05, 0x01, 0x0C}, false);
    ASSERT_EQ(b.sent.size(), 1u);
    EXPECT_EQ(b.sent[0].to, Bytes{0x44});
    EXPECT_EQ(b.sent[0].npdu, (Bytes{0x01, 0x0C, 0x00, 0x01, 0x01, 0x33, 0x00, 0x05, 0x01, 0x0C}));
    EXPECT_TRUE(got.empty());

    // the answer from network 2 goes back to the station, without NPCI addresses
    router.receive(1, Bytes{0x44}, Bytes{0x01, 0x20, 0x00, 0x01, 0x01, 0x33, 0xFF, 0x30, 0x05, 0x0C}, false);
    ASSERT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(a.sent[0].to, kStation);
    EXPECT_EQ(a.sent[0].npdu, (Bytes{0x01, 0x08, 0x00, 0x02, 0x01, 0x44, 0x30, 0x05, 0x0C}));
}

TEST_F(TwoPorts, DeliversToItsOwnApplicationFromEveryNetwork) {
    // addressed to our own station on the far network
    router.receive(0, kStation, Bytes{0x01, 0x24, 0x00, 0x02, 0x01, 0x02, 0xFF, 0x00, 0x05, 0x01, 0x0C}, false);
    EXPECT_TRUE(b.sent.empty());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source.port, 0);
    EXPECT_EQ(got[0].source.macLen, 1);
    EXPECT_EQ(got[0].source.mac[0], 0x33);

    // a global broadcast is delivered and passed on with one hop less
    router.receive(0, kStation, Bytes{0x01, 0x20, 0xFF, 0xFF, 0x00, 0x05, 0x10, 0x08}, true);
    EXPECT_EQ(got.size(), 2u);
    ASSERT_EQ(b.sent.size(), 1u);
    EXPECT_TRUE(b.sent[0].to.empty());
    EXPECT_EQ(b.sent[0].npdu, (Bytes{0x01, 0x28, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x01, 0x33, 0x04, 0x10, 0x08}));

    // a message whose hop count ran out stops here
    router.receive(0, kStation, Bytes{0x01, 0x20, 0xFF, 0xFF, 0x00, 0x01, 0x10, 0x08}, true);
    EXPECT_EQ(b.sent.size(), 1u);
}

TEST_F(TwoPorts, RejectsUnknownNetworksUntilARouteIsLearned) {
    const Bytes toNet9 = {0x01, 0x24, 0x00, 0x09, 0x01, 0x55, 0xFF, 0x00, 0x05, 0x01, 0x0C};
    router.receive(0, kStation, toNet9, false);
    ASSERT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(a.sent[0].to, kStation);
    EXPECT_EQ(a.sent[0].npdu, (Bytes{0x01, 0x80, 0x03, 0x01, 0x00, 0x09}));

    // a router on network 2 (MAC 0x77) announces network 9
    router.receive(1, Bytes{0x77}, Bytes{0x01, 0x80, 0x01, 0x00, 0x09}, true);
    ASSERT_TRUE(router.routes().find(9));
    ASSERT_EQ(a.sent.size(), 2u); // passed on to the other port
    EXPECT_EQ(a.sent[1].npdu, (Bytes{0x01, 0x80, 0x01, 0x00, 0x09}));
    router.receive(0, kStation, toNet9, false);
    ASSERT_EQ(b.sent.size(), 1u);
    EXPECT_EQ(b.sent[0].to, Bytes{0x77});
    EXPECT_EQ(b.sent[0].npdu,
              (Bytes{0x01, 0x2C, 0x00, 0x09, 0x01, 0x55, 0x00, 0x01, 0x01, 0x33, 0xFE, 0x00, 0x05, 0x01, 0x0C}));

    // routes are learned from the source network of traffic too, and our own sends use them
    router.receive(1, Bytes{0x78}, Bytes{0x01, 0x08, 0x00, 0x0B, 0x01, 0x66, 0x10, 0x08}, true);
    BacnetAddress dest;
    dest.net = 11;
    dest.macLen = 1;
    dest.mac[0] = 0x66;
    ASSERT_TRUE(router.sendApdu(dest, Bytes{0x10, 0x00}, false, 0));
    EXPECT_EQ(b.sent.back().to, Bytes{0x78});
    EXPECT_EQ(b.sent.back().npdu, (Bytes{0x01, 0x20, 0x00, 0x0B, 0x01, 0x66, 0xFF, 0x10, 0x00}));
}

TEST_F(TwoPorts, CutOffNpdusAreDeliveredAsSuchAndNeverForwarded) {
    // for us: the application gets the first octets, marked
    router.receive(0, kStation, Bytes{0x01, 0x04, 0x00, 0x05, 0x01, 0x0F}, false, true);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].truncated);
    EXPECT_EQ(apdus[0], (Bytes{0x00, 0x05, 0x01, 0x0F}));
    // for a station on network 2: too long to route, and the sender is told
    router.receive(0, kStation, Bytes{0x01, 0x24, 0x00, 0x02, 0x01, 0x44, 0xFF, 0x00, 0x05, 0x01, 0x0C}, false, true);
    EXPECT_TRUE(b.sent.empty());
    ASSERT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(a.sent[0].to, kStation);
    EXPECT_EQ(a.sent[0].npdu, (Bytes{0x01, 0x80, 0x03, 0x04, 0x00, 0x02}));
    // network messages are not read from a part
    router.receive(0, kStation, Bytes{0x01, 0x80, 0x00, 0x00}, false, true);
    EXPECT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(got.size(), 1u);
    // whole ones still go through
    router.receive(0, kStation, Bytes{0x01, 0x04, 0x00, 0x05, 0x01, 0x0F}, false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[1].truncated);
}

TEST_F(TwoPorts, AnswersWhoIsRouterToNetwork) {
    router.receive(1, Bytes{0x77}, Bytes{0x01, 0x80, 0x01, 0x00, 0x09}, true); // learns 9 via port 1
    a.sent.clear();
    // without a network: every network not behind the asking port
    router.receive(0, kStation, Bytes{0x01, 0x80, 0x00}, true);
    ASSERT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(a.sent[0].npdu, (Bytes{0x01, 0x80, 0x01, 0x00, 0x02, 0x00, 0x09}));
    // for one network: only when it is reached through another port
    router.receive(0, kStation, Bytes{0x01, 0x80, 0x00, 0x00, 0x09}, true);
    ASSERT_EQ(a.sent.size(), 2u);
    EXPECT_EQ(a.sent[1].npdu, (Bytes{0x01, 0x80, 0x01, 0x00, 0x09}));
    router.receive(0, kStation, Bytes{0x01, 0x80, 0x00, 0x00, 0x01}, true); // its own network
    EXPECT_EQ(a.sent.size(), 2u);
    // an unknown one: the question goes on to the other networks
    b.sent.clear();
    router.receive(0, kStation, Bytes{0x01, 0x80, 0x00, 0x00, 0x63}, true);
    EXPECT_EQ(a.sent.size(), 2u);
    ASSERT_EQ(b.sent.size(), 1u);
    EXPECT_TRUE(b.sent[0].to.empty());
    EXPECT_EQ(b.sent[0].npdu, (Bytes{0x01, 0x88, 0x00, 0x01, 0x01, 0x33, 0x00, 0x00, 0x63}));
}

TEST_F(TwoPorts, SendsToDirectlyConnectedAndBroadcastDestinations) {
    BacnetAddress onNet2;
    onNet2.net = 2;
    onNet2.macLen = 1;
    onNet2.mac[0] = 0x44;
    ASSERT_TRUE(router.sendApdu(onNet2, Bytes{0x10, 0x00}, true, 2));
    ASSERT_EQ(b.sent.size(), 1u);
    EXPECT_EQ(b.sent[0].to, Bytes{0x44});
    EXPECT_EQ(b.sent[0].npdu, (Bytes{0x01, 0x06, 0x10, 0x00}));
    // a local broadcast without a port goes out of every port
    ASSERT_TRUE(router.sendApdu(BacnetAddress{}, Bytes{0x10, 0x00}, false, 0));
    EXPECT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(b.sent.size(), 2u);
    EXPECT_TRUE(a.sent[0].to.empty());
}

TEST(SinglePort, IsNoRouter) {
    FakeLink a{{0x01}};
    NetworkRouter router({{&a, 1}}, nullptr);
    int delivered = 0;
    router.setApduHandler([&](const ApduIndication&) { ++delivered; });
    router.announceRoutes();
    router.receive(0, kStation, Bytes{0x01, 0x80, 0x00}, true);                                   // Who-Is-Router
    router.receive(0, kStation, Bytes{0x01, 0x20, 0x00, 0x09, 0x01, 0x55, 0xFF, 0x10, 0x08}, true); // not ours
    EXPECT_TRUE(a.sent.empty());
    EXPECT_EQ(delivered, 0);
    // What-Is-Network-Number is answered by any device that knows its network
    router.receive(0, kStation, Bytes{0x01, 0x80, 0x12}, true);
    ASSERT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(a.sent[0].npdu, (Bytes{0x01, 0x80, 0x13, 0x00, 0x01, 0x01}));
}
