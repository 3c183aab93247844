// Connections over the OPC UA client against a node-opcua server: tag names
// with an endpoint URL as the server, values into the UpdateQueue, writes in
// the node's own type, and the connection states: a server's shutdown, a
// server started late, a peer that never answers, a server that stops answering.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "../../wtclient/ua/interop/ua_test_server.h"
#include "engine/gateway_queues.h"
#include "opc/opc_connection_manager.h"
#include "wtclient.h"
#include "platform/registry.h"

using namespace std::chrono_literals;

namespace {

class OpcOverUa : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/opc_ua_test_XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        home_ = dir;
        setenv("PONTYX_HOME", home_.c_str(), 1);
        registry::ResetCache();
        setenv("PONTYX_SOURCE_DIR", OPC_TEST_SOURCE_DIR, 0);
        ASSERT_EQ(registry::WriteDword(RegistryRoot::LocalMachine, kProgramRegistryKey, "RefreshRate", 100),
                  registry::kSuccess);
        ASSERT_TRUE(server_.start()) << "node-opcua server did not start";
        UpdateEntry e;
        while (PopUpdate(e) == 0) {
        }
    }
    void TearDown() override
    {
        std::filesystem::remove_all(home_);
    }
    std::string Tag(const std::string& node) const { return "\\" + server_.url() + "\\ns=2;s=" + node; }

    // The newest queued value of each item, once all have one (10 s at most).
    static std::map<int32_t, UpdateEntry> WaitForUpdates(std::set<int32_t> items)
    {
        std::map<int32_t, UpdateEntry> newest;
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             !items.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            UpdateEntry e;
            while (PopUpdate(e) == 0)
                if (items.erase(e.ItemHandle))
                    newest.emplace(e.ItemHandle, std::move(e));
        }
        return newest;
    }

    // The first value of each item that satisfies its test (10 s at most);
    // values before it (repeats of an earlier one) are passed over.
    static std::map<int32_t, UpdateEntry> WaitForValues(
        std::map<int32_t, std::function<bool(const UpdateEntry&)>> wanted)
    {
        std::map<int32_t, UpdateEntry> found;
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             !wanted.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            UpdateEntry e;
            while (PopUpdate(e) == 0) {
                auto it = wanted.find(e.ItemHandle);
                if (it != wanted.end() && it->second(e)) {
                    wanted.erase(it);
                    found.emplace(e.ItemHandle, std::move(e));
                }
            }
        }
        return found;
    }

    std::string home_;
    uatest::TestServer server_;
};

TagRecord Record(const std::string& name, int32_t type)
{
    TagRecord r;
    r.TagName = name;
    r.ObjectType = type;
    return r;
}

} // namespace

TEST_F(OpcOverUa, ValuesArriveAndWritesTakeTheNodesType)
{
    OpcConnectionManager manager;
    TagRecord binary = Record(Tag("Plant.Types.Int16"), 4);
    TagRecord analog = Record(Tag("Plant.Types.Int32"), 1);
    TagRecord ramp = Record(Tag("Plant.Ramp"), 0);
    for (TagRecord* r : {&binary, &analog, &ramp})
        ASSERT_EQ(manager.LoadOpcTag(*r), 0) << r->TagName;
    EXPECT_EQ(manager.ConnectionCount(), 1u);
    auto first = WaitForUpdates({binary.ItemHandle, analog.ItemHandle, ramp.ItemHandle});
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[binary.ItemHandle].Quality, 192u);
    EXPECT_EQ(first[binary.ItemHandle].Value.vt(), VT_I2);
    EXPECT_EQ(first[ramp.ItemHandle].Value.vt(), VT_I4);

    binary.SetEnumerated(1);
    analog.SetReal(77.0f);
    EXPECT_EQ(manager.WriteOpcTag(binary), 0);
    EXPECT_EQ(manager.WriteOpcTag(analog), 0);
    // Converted to the nodes' own types: Int16 -1 (true) and Int32 77.
    auto written = WaitForValues({
        {binary.ItemHandle, [](const UpdateEntry& e) { return e.Value.vt() == VT_I2 && e.Value.get().iVal == -1; }},
        {analog.ItemHandle, [](const UpdateEntry& e) { return e.Value.vt() == VT_I4 && e.Value.get().lVal == 77; }},
    });
    EXPECT_EQ(written.size(), 2u);
}

// Waits until the connection named state.Name satisfies pred (15 s at most).
bool WaitForState(const OpcConnectionManager& manager, const std::string& name,
                  const std::function<bool(const OpcConnectionState&)>& pred)
{
    for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms))
        for (const OpcConnectionState& s : manager.ConnectionStates())
            if (s.Name == name && pred(s))
                return true;
    return false;
}

bool IsGood(const UpdateEntry& e) { return e.Quality == 192; }
bool IsRefused(const UpdateEntry& e) { return e.Quality == 0x04; } // configuration error

// Counts the good values of item that arrive within the time given.
int GoodValuesWithin(int32_t item, std::chrono::milliseconds time)
{
    int n = 0;
    for (auto deadline = std::chrono::steady_clock::now() + time; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
        UpdateEntry e;
        while (PopUpdate(e) == 0)
            n += e.ItemHandle == item && e.Quality == 192;
    }
    return n;
}

TEST_F(OpcOverUa, OneServersShutdownLeavesTheOtherRunningAndItIsBackWhenRestarted)
{
    uatest::TestServer second;
    ASSERT_TRUE(second.start());
    OpcConnectionManager manager;
    TagRecord first = Record(Tag("Plant.Ramp"), 0);
    TagRecord other = Record("\\" + second.url() + "\\ns=2;s=Plant.Ramp", 0);
    TagRecord missing = Record(Tag("Plant.Late"), 1); // refused by the server before and after the restart
    ASSERT_EQ(manager.LoadOpcTag(first), 0);
    ASSERT_EQ(manager.LoadOpcTag(other), 0);
    ASSERT_EQ(manager.LoadOpcTag(missing), 0);
    const std::string firstName = "\\" + server_.url(), otherName = "\\" + second.url();
    ASSERT_TRUE(WaitForState(manager, firstName, [](auto& s) { return s.Connected; }));
    ASSERT_TRUE(WaitForState(manager, otherName, [](auto& s) { return s.Connected; }));

    const uint64_t version = manager.ConnectionStateVersion();
    ASSERT_TRUE(server_.signalAndWait(SIGUSR1, 10s)) << "the server announces its shutdown, then stops";
    EXPECT_GT(manager.ConnectionStateVersion(), version);
    EXPECT_TRUE(WaitForState(manager, firstName, [](auto& s) { return !s.Connected && !s.Reason.empty(); }));
    EXPECT_TRUE(WaitForState(manager, otherName, [](auto& s) { return s.Connected; }));
    EXPECT_GE(GoodValuesWithin(other.ItemHandle, 500ms), 2) << "the other server's values keep moving";

    ASSERT_TRUE(server_.start()) << "restarted on the same port";
    EXPECT_TRUE(WaitForState(manager, firstName, [](auto& s) { return s.Connected; }));
    EXPECT_EQ(WaitForValues({{first.ItemHandle, IsGood}, {missing.ItemHandle, IsRefused}}).size(), 2u)
        << "good values, and the missing item refused again (not left as lost)";
}

// An item the server does not have is refused with a configuration error;
// once the server adds the node, a retry monitors it and its value arrives.
TEST_F(OpcOverUa, ARefusedItemIsMonitoredOnceTheServerHasIt)
{
    OpcConnectionManager manager;
    TagRecord late = Record(Tag("Plant.Late"), 1);
    ASSERT_EQ(manager.LoadOpcTag(late), 0);
    ASSERT_EQ(WaitForValues({{late.ItemHandle, IsRefused}}).size(), 1u) << "refused while the server lacks it";
    ASSERT_EQ(::kill(server_.pid(), SIGUSR2), 0); // the server adds the node
    auto monitored = WaitForValues({{late.ItemHandle, IsGood}});
    ASSERT_EQ(monitored.size(), 1u) << "tried again once refused";
    ASSERT_EQ(monitored[late.ItemHandle].Value.vt(), VT_R8);
    EXPECT_EQ(monitored[late.ItemHandle].Value.get().dblVal, 4.5);
}

TEST_F(OpcOverUa, AServerStartedAfterTheTagsLoadIsConnectedAndItsValuesFlow)
{
    const int port = server_.port();
    server_.kill();
    OpcConnectionManager manager;
    TagRecord ramp = Record(Tag("Plant.Ramp"), 0);
    ASSERT_EQ(manager.LoadOpcTag(ramp), 0) << "the item waits for its server";
    const std::string name = "\\" + server_.url();
    ASSERT_TRUE(WaitForState(manager, name, [](auto& s) { return !s.Connected && !s.Reason.empty(); }));
    ASSERT_TRUE(server_.start());
    ASSERT_EQ(server_.port(), port);
    EXPECT_TRUE(WaitForState(manager, name, [](auto& s) { return s.Connected; }));
    auto first = WaitForUpdates({ramp.ItemHandle});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[ramp.ItemHandle].Quality, 192u);
}

TEST_F(OpcOverUa, ASilentPeerHoldsNeitherTheOtherServerNorTheStop)
{
    // Accepts TCP (the backlog does) and never answers the Hello.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    socklen_t len = sizeof addr;
    getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string silentUrl = "opc.tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    auto manager = std::make_unique<OpcConnectionManager>();
    TagRecord mute = Record("\\" + silentUrl + "\\ns=2;s=Plant.Ramp", 0);
    TagRecord ramp = Record(Tag("Plant.Ramp"), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(manager->LoadOpcTag(mute), 0);
    ASSERT_EQ(manager->LoadOpcTag(ramp), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "loading does not wait for a connection";
    auto values = WaitForUpdates({ramp.ItemHandle});
    EXPECT_EQ(values.size(), 1u) << "the good server's values arrive meanwhile";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(WaitForState(*manager, "\\" + silentUrl, [](auto& s) { return !s.Connected; }));

    const auto stop = std::chrono::steady_clock::now();
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 1s) << "the stop does not wait for the silent peer";
    close(silent);
}

// A server that stops answering (SIGSTOP) with its TCP connection open is
// noticed by its keep-alives: within a few seconds it counts as down and its
// items get bad values, while the other server's values keep arriving; once
// it runs again (SIGCONT) its session comes back and values flow.  The stop
// comes while the first items' type read may still be on its way, and an item
// added after it puts a read on its way for sure: neither holds the watch.
TEST_F(OpcOverUa, ASilentSessionIsNoticedWithinSecondsAndComesBackWhenTheServerRunsAgain)
{
    uatest::TestServer second;
    ASSERT_TRUE(second.start());
    OpcConnectionManager manager;
    TagRecord stopped = Record(Tag("Plant.Ramp"), 0);
    TagRecord other = Record("\\" + second.url() + "\\ns=2;s=Plant.Ramp", 0);
    ASSERT_EQ(manager.LoadOpcTag(stopped), 0);
    ASSERT_EQ(manager.LoadOpcTag(other), 0);
    const std::string stoppedName = "\\" + server_.url(), otherName = "\\" + second.url();
    ASSERT_TRUE(WaitForState(manager, stoppedName, [](auto& s) { return s.Connected; }));
    ASSERT_TRUE(WaitForState(manager, otherName, [](auto& s) { return s.Connected; }));
    ASSERT_EQ(WaitForUpdates({stopped.ItemHandle, other.ItemHandle}).size(), 2u);

    ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
    TagRecord late = Record(Tag("Plant.Types.Double"), 1);
    ASSERT_EQ(manager.LoadOpcTag(late), 0);
    const auto silent = std::chrono::steady_clock::now();
    bool badValue = false;
    int otherGood = 0;
    bool down = false;
    while (!down && std::chrono::steady_clock::now() - silent < 8s) {
        UpdateEntry e;
        while (PopUpdate(e) == 0) {
            badValue |= e.ItemHandle == stopped.ItemHandle && e.Quality != 192;
            otherGood += e.ItemHandle == other.ItemHandle && e.Quality == 192;
        }
        for (const OpcConnectionState& s : manager.ConnectionStates())
            down |= s.Name == stoppedName && !s.Connected;
        std::this_thread::sleep_for(10ms);
    }
    const auto noticed = std::chrono::steady_clock::now() - silent;
    EXPECT_TRUE(down) << "a silent session is noticed";
    EXPECT_LT(noticed, 5s) << "within a few keep-alive periods";
    for (auto deadline = std::chrono::steady_clock::now() + 500ms; !badValue && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
        UpdateEntry e;
        while (PopUpdate(e) == 0)
            badValue |= e.ItemHandle == stopped.ItemHandle && e.Quality != 192;
    }
    EXPECT_TRUE(badValue) << "the silent server's items get a bad value";
    EXPECT_GE(otherGood, 5) << "the other server's values kept arriving";
    EXPECT_TRUE(WaitForState(manager, otherName, [](auto& s) { return s.Connected; }));

    ASSERT_EQ(::kill(server_.pid(), SIGCONT), 0);
    EXPECT_TRUE(WaitForState(manager, stoppedName, [](auto& s) { return s.Connected; }));
    auto back = WaitForUpdates({stopped.ItemHandle});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[stopped.ItemHandle].Quality, 192u);
}
