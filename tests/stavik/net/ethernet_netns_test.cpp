// BACnet Ethernet between two network namespaces joined by a veth pair:
// the test device in one, a client stack in the other.  Needs root (the
// test makes the namespaces) and skips without it.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "data/adapters.h"
#include "device_process.h"
#include "net/io_loop.h"
#include "net/network_layer.h"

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
             sh("ip -n " + b + " link set " + b + " up");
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
    std::optional<std::pair<BacnetAddress, Bytes>> waitFor(uint8_t first, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        std::optional<std::pair<BacnetAddress, Bytes>> found;
        cv.wait_for(lock, timeout, [&] {
            for (auto& a : apdus)
                if (!a.second.empty() && a.second[0] == first)
                    found = a;
            return found.has_value();
        });
        return found;
    }
};

} // namespace

TEST(EthernetNamespaces, WhoIsIAmAndReadPropertyCrossTheVethPair) {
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
        ASSERT_TRUE(layer.start({"TYPE=BACNETETHERNET;NETWORK=1;NIC=" + std::to_string(nic) + ";"}, results))
            << results[0].error;
        EXPECT_EQ(layer.localMac(0).size(), 6u);
        Received got;
        layer.setApduHandler([&](const ApduIndication& ind) {
            std::lock_guard lock(got.mutex);
            got.apdus.push_back({ind.source, Bytes(ind.apdu.begin(), ind.apdu.end())});
            got.cv.notify_all();
        });

        const Bytes whoIs = {0x10, 0x08};
        loop.invoke([&] { layer.sendApdu(BacnetAddress{}, whoIs, false); });
        const auto iAm = got.waitFor(0x10, std::chrono::seconds(5));
        ASSERT_TRUE(iAm);
        const Bytes& i = iAm->second;
        ASSERT_GE(i.size(), 7u);
        EXPECT_EQ(i[1], 0x00); // I-Am
        EXPECT_EQ(Bytes(i.begin() + 2, i.begin() + 7), (Bytes{0xC4, 0x02, 0x00, 0x0B, 0xB9})); // device 3001
        EXPECT_EQ(iAm->first.macLen, 6);

        const Bytes read = {0x00, 0x05, 0x01, 0x0C, 0x0C, 0x02, 0x00, 0x0B, 0xB9, 0x19, 0x4B};
        loop.invoke([&] { layer.sendApdu(iAm->first, read, true); });
        const auto ack = got.waitFor(0x30, std::chrono::seconds(5));
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->second[1], 0x01);
        EXPECT_EQ(ack->second[2], 0x0C);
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
