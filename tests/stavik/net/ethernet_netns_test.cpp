// BACnet Ethernet between two network namespaces joined by a veth pair:
// the test device in one, a client stack in the other, which is also a
// router to a BACnet/IP network on its loopback.  Needs root (the test
// makes the namespaces) and skips without it.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "data/adapters.h"
#include "device_process.h"
#include "net/io_loop.h"
#include "net/network_layer.h"
#include "udp_peer.h"

using namespace stavik;
using namespace stavik::net::test;
using Bytes = std::vector<uint8_t>;

namespace {

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Two namespaces and a veth pair between them, removed again at the end.
struct VethPair {
    std::string a = "stvk" + std::to_string(::getpid()) + "a", b = "stvk" + std::to_string(::getpid()) + "b";
    bool ok = false;
    VethPair() {
        ok = sh("ip netns add " + a) && sh("ip netns add " + b) &&
             sh("ip link add " + a + " type veth peer name " + b) && sh("ip link set " + a + " netns " + a) &&
             sh("ip link set " + b + " netns " + b) && sh("ip -n " + a + " link set " + a + " up") &&
             sh("ip -n " + b + " link set " + b + " up") && sh("ip -n " + b + " link set lo up");
    }
    ~VethPair() {
        sh("ip netns del " + a);
        sh("ip netns del " + b);
    }
};

// The position of the adapter name in this thread's namespace's list.
int nicOf(const std::string& name) {
    std::vector<data::Adapter> adapters;
    std::string error;
    data::ListAdapters(adapters, error);
    for (size_t i = 0; i < adapters.size(); ++i)
        if (adapters[i].name == name)
            return static_cast<int>(i);
    return -1;
}

struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<BacnetAddress, Bytes>> apdus;
    // The first APDU that starts with prefix.
    std::optional<std::pair<BacnetAddress, Bytes>> waitFor(const Bytes& prefix, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        std::optional<std::pair<BacnetAddress, Bytes>> found;
        cv.wait_for(lock, timeout, [&] {
            for (auto& a : apdus)
                if (!found && a.second.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), a.second.begin()))
                    found = a;
            return found.has_value();
        });
        return found;
    }
};

} // namespace

TEST(EthernetNamespaces, WhoIsIAmReadPropertyAndARemoteBroadcastCrossTheVethPair) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making network namespaces needs root";
    VethPair veth;
    if (!veth.ok)
        GTEST_SKIP() << "cannot make network namespaces and a veth pair here";

    // the client stack's thread lives in namespace b; its I/O thread starts there too
    std::thread client([&] {
        const int ns = ::open(("/var/run/netns/" + veth.b).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(ns, 0);
        ASSERT_EQ(::setns(ns, CLONE_NEWNET), 0);
        ::close(ns);
        const int nic = nicOf(veth.b);
        ASSERT_GE(nic, 0);

        // the device in namespace a finds its adapter by position as well
        DeviceProcess device(3001, "TYPE=BACNETETHERNET;NETWORK=1;NIC=" + std::to_string(nic) + ";",
                             {"ip", "netns", "exec", veth.a});
        ASSERT_TRUE(device.ready());

        IoLoop loop;
        loop.start();
        NetworkLayer layer(loop);
        std::vector<PortStartResult> results;
        ASSERT_TRUE(layer.start({"TYPE=BACNETETHERNET;NETWORK=1;NIC=" + std::to_string(nic) + ";",
                                 "TYPE=BACNETIP;NETWORK=2;UDPPORT=47808;IPADDRESS=127.0.0.1;SUBNETMASK=255.0.0.0;"},
                                results))
            << results[0].error << results[1].error;
        EXPECT_EQ(layer.localMac(0).size(), 6u);
        Received got;
        layer.setApduHandler([&](const ApduIndication& ind) {
            std::lock_guard lock(got.mutex);
            got.apdus.push_back({ind.source, Bytes(ind.apdu.begin(), ind.apdu.end())});
            got.cv.notify_all();
        });

        const Bytes whoIs = {0x10, 0x08};
        BacnetAddress ethernet; // all of the Ethernet
        ethernet.port = 0;
        loop.invoke([&] { layer.sendApdu(ethernet, whoIs, false); });
        const auto iAm = got.waitFor({0x10, 0x00}, std::chrono::seconds(5));
        ASSERT_TRUE(iAm);
        const Bytes& i = iAm->second;
        ASSERT_GE(i.size(), 7u);
        EXPECT_EQ(Bytes(i.begin() + 2, i.begin() + 7), (Bytes{0xC4, 0x02, 0x00, 0x0B, 0xB9})); // device 3001
        EXPECT_EQ(iAm->first.macLen, 6);

        const Bytes read = {0x00, 0x05, 0x01, 0x0C, 0x0C, 0x02, 0x00, 0x0B, 0xB9, 0x19, 0x4B};
        loop.invoke([&] { layer.sendApdu(iAm->first, read, true); });
        const auto ack = got.waitFor({0x30}, std::chrono::seconds(5));
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->second[1], 0x01);
        EXPECT_EQ(ack->second[2], 0x0C);

        // a Who-Is for all of network 1 from a station on network 2 goes out on the
        // Ethernet as a broadcast; the device's I-Am comes back to it through the router
        UdpPeer station;
        const Bytes remoteWhoIs = {0x81, 0x0A, 0x00, 0x0C, 0x01, 0x20, 0x00, 0x01, 0x00, 0xFF, 0x10, 0x08};
        station.sendTo({kLoopback, 47808}, remoteWhoIs);
        const auto& deviceMac = iAm->first.mac;
        bool answered = false;
        while (!answered) {
            const auto d = station.receive(5000);
            ASSERT_TRUE(d) << "no I-Am through the router";
            // 81 0A len | 01 08 (source present) 00 01 (network 1) 06 MAC | 10 00 C4 device 3001
            const Bytes& b = d->bytes;
            answered = b.size() >= 23 && b[5] == 0x08 && b[6] == 0x00 && b[7] == 0x01 && b[8] == 6 &&
                       std::equal(b.begin() + 9, b.begin() + 15, deviceMac.begin()) &&
                       Bytes(b.begin() + 15, b.begin() + 22) == (Bytes{0x10, 0x00, 0xC4, 0x02, 0x00, 0x0B, 0xB9});
        }
        layer.stop();
        loop.stop();
    });
    client.join();
}

TEST(EthernetPorts, AnAdapterThatIsNotThereFailsWithAClearError) {
    IoLoop loop;
    loop.start();
    NetworkLayer layer(loop);
    std::vector<PortStartResult> results;
    for (const auto& [connect, expected] : std::vector<std::pair<std::string, std::string>>{
             {"TYPE=BACNETETHERNET;NETWORK=1;NIC=15;", "NIC 15: no such adapter"},
             {"TYPE=BACNETETHERNET;NETWORK=1;", "NIC is missing"},
             {"TYPE=BACNETETHERNET;NETWORK=1;NIC=16;", "NIC 16 is out of range 0 to 15"}}) {
        EXPECT_FALSE(layer.start({connect}, results));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_NE(results[0].error.find(expected), std::string::npos) << results[0].error;
    }
}
