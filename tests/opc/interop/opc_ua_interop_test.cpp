// Connections over the OPC UA client against a node-opcua server: tag names
// with an endpoint URL as the server, values into the UpdateQueue, writes in
// the node's own type, and the server's shutdown announcement.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "../../wtclient/ua/interop/ua_test_server.h"
#include "engine/gateway_queues.h"
#include "opc/opc_callbacks.h"
#include "opc/opc_connection_manager.h"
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
        SetCloseRequestHandler(nullptr);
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
    auto written = WaitForUpdates({binary.ItemHandle, analog.ItemHandle});
    ASSERT_EQ(written.size(), 2u);
    ASSERT_EQ(written[binary.ItemHandle].Value.vt(), VT_I2);
    EXPECT_EQ(written[binary.ItemHandle].Value.get().iVal, -1);
    ASSERT_EQ(written[analog.ItemHandle].Value.vt(), VT_I4);
    EXPECT_EQ(written[analog.ItemHandle].Value.get().lVal, 77);
}

TEST_F(OpcOverUa, ShutdownAnnouncementAsksOnceToClose)
{
    std::atomic<int> closes{0};
    SetCloseRequestHandler([&] { ++closes; });
    OpcConnectionManager manager;
    TagRecord trigger = Record(Tag("Plant.Control.Shutdown"), 4);
    ASSERT_EQ(manager.LoadOpcTag(trigger), 0);
    trigger.SetEnumerated(1);
    ASSERT_EQ(manager.WriteOpcTag(trigger), 0);
    for (auto deadline = std::chrono::steady_clock::now() + 15s;
         closes == 0 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(closes, 1);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(closes, 1);
}
