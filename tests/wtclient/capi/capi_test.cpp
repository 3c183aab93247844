// The C surface over the simulation server, through the shared library.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_address_space.h"
#include "sim/sim_hooks.h"
#include "wtclient.h"

using namespace std::chrono_literals;

namespace {

// One call of OnChange. The time stamp is left out, since no test looks at it.
struct Change {
    int32_t group, item;
    Variant value;
    uint32_t quality;
};

// The callbacks carry no context: one recorder per test process.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Change> changes;
    std::vector<std::pair<int32_t, int32_t>> errors;
    int shutdowns = 0;
    // Overwritten by each change, so it names the thread of the latest one.
    std::thread::id callbackThread;

    // The predicate runs with the mutex held, so it may read the fields directly but must not lock
    // again: std::mutex is not recursive. The result is false if the condition still fails after
    // two seconds.
    template <typename Pred>
    bool waitFor(Pred pred)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 2s, pred);
    }
    // Takes no lock, because waitFor predicates call it with the mutex already held.
    size_t countFor(int32_t item)
    {
        size_t n = 0;
        for (const Change& c : changes)
            n += c.item == item;
        return n;
    }
    // Searches from the newest change backwards. An item that was never reported gives a default
    // Variant, so check the type before reading a number from it.
    Variant lastOf(int32_t item)
    {
        for (auto it = changes.rbegin(); it != changes.rend(); ++it)
            if (it->item == item)
                return it->value;
        return Variant();
    }
} g_rec;

void OnChange(int32_t group, int32_t item, const VARIANT* value, FILETIME, uint32_t quality)
{
    std::lock_guard lock(g_rec.mutex);
    g_rec.changes.push_back({group, item, Variant(*value), quality});
    g_rec.callbackThread = std::this_thread::get_id();
    g_rec.cv.notify_all();
}
void OnShutdown(int32_t)
{
    std::lock_guard lock(g_rec.mutex);
    ++g_rec.shutdowns;
    g_rec.cv.notify_all();
}
void OnError(int32_t code, int32_t detail)
{
    std::lock_guard lock(g_rec.mutex);
    g_rec.errors.emplace_back(code, detail);
    g_rec.cv.notify_all();
}

// Gives each test a connection with one group and all three callbacks in place. The callbacks are
// registered before the group exists, so no value from an item added later can be missed.
class Surface : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            // The recorder outlives each test, and leftover changes would spoil the counts. The
            // lock ends with this block, before the library is called, because the callbacks take
            // the same mutex.
            std::lock_guard lock(g_rec.mutex);
            g_rec.changes.clear();
            g_rec.errors.clear();
            g_rec.shutdowns = 0;
        }
        EnableErrorNotification(OnError);
        server = ConnectOPC("", wt::sim::kSimulationServerName, 0);
        ASSERT_GT(server, 0);
        EnableShutdownNotification(server, OnShutdown);
        ASSERT_NE(EnableOPCNotification(server, OnChange), 0);
        group = AddOPCGroup(server, "bacnet_opc_client", &rate, &deadband);
        ASSERT_GT(group, 0);
    }
    void TearDown() override
    {
        // Also runs when SetUp stopped at a failed assertion, and after a test that closed the
        // connection itself. In both cases a server handle that is not positive skips the cleanup.
        if (server > 0) {
            RemoveOPCGroup(server, group);
            DisconnectOPC(server);
        }
    }
    int32_t server = -1, group = -1;
    // Passed by address and rewritten by AddOPCGroup: the 20 asked for here is 50 once SetUp is
    // done.
    uint32_t rate = 20;
    float deadband = 0.1f;
};

} // namespace

TEST_F(Surface, ValuesArriveOnTheLibrarysThreadAndWritesComeBack)
{
    EXPECT_EQ(rate, 50u) << "revised to the simulation's minimum";
    const int32_t setpoint = AddOPCItem(server, group, "Plant.Boiler1.Setpoint");
    const int32_t text = AddOPCItem(server, group, "Types.ReadWrite.String");
    ASSERT_GT(setpoint, 0);
    ASSERT_GT(text, 0);
    // Each item reports a first value after it is added. Waiting for exactly one of each lets a
    // count of two, further down, stand for the write.
    ASSERT_TRUE(g_rec.waitFor([&] { return g_rec.countFor(setpoint) == 1 && g_rec.countFor(text) == 1; }));
    {
        std::lock_guard lock(g_rec.mutex);
        EXPECT_NE(g_rec.callbackThread, std::this_thread::get_id());
        // Either item may have reported first, so the checks on entry 0 are limited to what both
        // have in common.
        EXPECT_EQ(g_rec.changes[0].group, group);
        EXPECT_EQ(g_rec.changes[0].quality, 192u);
        EXPECT_EQ(g_rec.lastOf(setpoint).get().dblVal, 65.0);
    }

    Variant on = Variant::FromString("ON");
    WriteOPCItem(server, group, text, &on.get(), 1);
    // 42.5 has an exact binary form as a float, so widening it to the item's double loses nothing
    // and the comparison below can be exact.
    Variant r4 = Variant::FromFloat(42.5f);
    WriteOPCItem(server, group, setpoint, &r4.get(), 1);
    ASSERT_TRUE(g_rec.waitFor([&] { return g_rec.countFor(setpoint) == 2 && g_rec.countFor(text) == 2; }));
    // Held to the end of the test body. It is released before TearDown calls into the library
    // again.
    std::lock_guard lock(g_rec.mutex);
    EXPECT_EQ(g_rec.lastOf(text).ToString(), "ON");
    ASSERT_EQ(g_rec.lastOf(setpoint).vt(), VT_R8) << "stored in the item's own type";
    EXPECT_EQ(g_rec.lastOf(setpoint).get().dblVal, 42.5);
    EXPECT_TRUE(g_rec.errors.empty());
}

TEST_F(Surface, RefusedAsynchronousWriteReportsThroughTheErrorCallback)
{
    const int32_t ro = AddOPCItem(server, group, "Types.ReadOnly.Float");
    ASSERT_GT(ro, 0);
    Variant v = Variant::FromFloat(1.0f);
    WriteOPCItem(server, group, ro, &v.get(), 1);
    // The refusal arrives through a callback, so the test has to wait for it instead of reading a
    // result.
    ASSERT_TRUE(g_rec.waitFor([&] { return !g_rec.errors.empty(); }));
    std::lock_guard lock(g_rec.mutex);
    // The detail that comes with this code is the handle of the item whose write was refused.
    EXPECT_EQ(g_rec.errors[0], std::make_pair(int32_t{WTCLIENT_ERROR_WRITE_FAILED}, ro));
}

// The fixture's server and group are good, so a call that uses them fails because of its other
// arguments. The calls without an expectation pass if they simply return.
TEST_F(Surface, BadHandlesAndNamesFailWithoutHarm)
{
    EXPECT_EQ(AddOPCItem(server, group, "No.Such.Item"), -1);
    EXPECT_EQ(AddOPCItem(server, group + 1000, "Plant.Boiler1.Setpoint"), -1);
    EXPECT_EQ(AddOPCItem(server, group, nullptr), -1);
    EXPECT_EQ(AddOPCItem(-1, group, "Plant.Boiler1.Setpoint"), -1);
    EXPECT_EQ(AddOPCGroup(-1, "g", &rate, &deadband), -1);
    EXPECT_EQ(AddOPCGroup(server, "g", nullptr, &deadband), -1);
    EXPECT_EQ(EnableOPCNotification(-1, OnChange), 0);
    EXPECT_EQ(ConnectOPC("", "", 0), -1);
    EXPECT_EQ(ConnectOPC(nullptr, nullptr, 0), -1);
    EXPECT_EQ(ConnectOPC("", "Halvorn.Simulation.NoSuch", 0), -1);
    Variant v = Variant::FromInt32(1);
    WriteOPCItem(server, group, 12345, &v.get(), 0);
    WriteOPCItem(server, group, 12345, nullptr, 1);
    RemoveOPCItem(server, group, 12345);
    RemoveOPCGroup(server, 12345);
    DisconnectOPC(-7);
    VARTYPE vt = 0;
    uint32_t access = 0;
    EXPECT_EQ(GetOPCItemType(server, group, "No.Such.Item", &vt, &access), 0);
    EXPECT_EQ(GetOPCItemType(server, group, "Types.ReadOnly.Int16", nullptr, &access), 0);
    EXPECT_EQ(GetOPCItemAccess(server, group, 12345, &access), 0);
    EXPECT_EQ(GetOPCItemAccess(-1, group, 1, &access), 0);
}

TEST_F(Surface, AddedItemsTellTheirAccessRights)
{
    const int32_t ro = AddOPCItem(server, group, "Types.ReadOnly.Float");
    const int32_t rw = AddOPCItem(server, group, "Plant.Boiler1.Setpoint");
    uint32_t access = 0;
    ASSERT_EQ(GetOPCItemAccess(server, group, ro, &access), 1);
    // The rights are bits: 1 is read and 2 is write, so a read-only item gives 1 and a writable
    // one gives 3.
    EXPECT_EQ(access, 1u);
    ASSERT_EQ(GetOPCItemAccess(server, group, rw, &access), 1);
    EXPECT_EQ(access, 3u);
    EXPECT_EQ(GetOPCItemAccess(server, group, rw, nullptr), 0);
    // The handle answered just before, so the failure after this call is due to the removal.
    RemoveOPCItem(server, group, rw);
    EXPECT_EQ(GetOPCItemAccess(server, group, rw, &access), 0);
}

TEST_F(Surface, EnumeratesItemsWithTypesAndServers)
{
    const int32_t n = NumberOfOPCItems(server);
    // The expected count comes from the simulation's own item list, so new simulated items do not
    // break the test.
    ASSERT_EQ(static_cast<size_t>(n), wt::sim::BuildAddressSpace(wt::sim::kSimulationServerName).size());
    char buffer[1024];
    int writable = 0;
    for (int32_t i = 0; i < n; ++i) {
        GetOPCItemName(server, i, buffer, sizeof buffer);
        VARTYPE vt = 0;
        uint32_t access = 0;
        // The name goes back in just as it was enumerated, which proves that listed names can be
        // used for lookups.
        ASSERT_NE(GetOPCItemType(server, group, buffer, &vt, &access), 0) << buffer;
        writable += (access & 2) != 0;
    }
    // Together the two bounds ask for at least one writable item and at least one that is not.
    EXPECT_GT(writable, 0);
    EXPECT_LT(writable, n);

    // Valid indexes run from 0 to n - 1, so n is the first one past the end.
    GetOPCItemName(server, n, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "") << "index past the end";
    char small[6];
    // Filled without a terminator, so a length of 5 shows that the call wrote the zero into the
    // sixth byte itself.
    std::memset(small, 'x', sizeof small);
    GetOPCItemName(server, 0, small, sizeof small);
    EXPECT_EQ(std::strlen(small), 5u) << "cut and terminated";

    // An assertion, not an expectation, because entries 0 and 1 are read next.
    ASSERT_GE(NumberOfOPCServers(0, ""), 2);
    char name[100];
    GetOPCServerName(0, name, sizeof name);
    EXPECT_STREQ(name, wt::sim::kSimulationServerName);
    GetOPCServerName(1, name, sizeof name);
    EXPECT_STREQ(name, wt::sim::kLargeSimulationServerName);
    GetOPCServerName(-1, name, sizeof name);
    EXPECT_STREQ(name, "");
}

TEST_F(Surface, ShutdownIsReportedOncePerConnectionAndDisconnectStopsCallbacks)
{
    const int32_t item = AddOPCItem(server, group, "Plant.Boiler1.Setpoint");
    ASSERT_GT(item, 0);
    ASSERT_TRUE(g_rec.waitFor([&] { return g_rec.countFor(item) == 1; }));
    wt::sim::AnnounceShutdown(wt::sim::kSimulationServerName);
    wt::sim::AnnounceShutdown(wt::sim::kSimulationServerName);
    // This wait ends at the first report. A second one could still follow, so the count is checked
    // again after the offline and online steps.
    ASSERT_TRUE(g_rec.waitFor([&] { return g_rec.shutdowns == 1; }));

    wt::sim::SetOffline(wt::sim::kSimulationServerName, true);
    // Going offline reports the item once more with quality 0, and coming back reports it a third
    // time.
    ASSERT_TRUE(g_rec.waitFor([&] { return g_rec.countFor(item) == 2; }));
    {
        std::lock_guard lock(g_rec.mutex);
        EXPECT_EQ(g_rec.changes.back().quality, 0u);
    }
    wt::sim::SetOffline(wt::sim::kSimulationServerName, false);
    ASSERT_TRUE(g_rec.waitFor([&] { return g_rec.countFor(item) == 3; }));
    EXPECT_EQ(g_rec.shutdowns, 1);

    DisconnectOPC(server);
    const int32_t closed = server;
    // Keeps TearDown from closing the connection again, while the copy in closed still holds the
    // old handle for the checks below.
    server = -1;
    EXPECT_EQ(AddOPCItem(closed, group, "Plant.Boiler1.Setpoint"), -1);
    EXPECT_EQ(NumberOfOPCItems(closed), 0);
}

// Does without the fixture because it needs two connections side by side. An empty host and
// "localhost" both reach the local simulation.
TEST(SurfaceConnections, LocalNamesShareTheSimulationButNotTheirHandles)
{
    const int32_t a = ConnectOPC("", wt::sim::kSimulationServerName, 0);
    const int32_t b = ConnectOPC("localhost", wt::sim::kSimulationServerName, 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    uint32_t rate = 100;
    float deadband = 0;
    const int32_t ga = AddOPCGroup(a, "bacnet_opc_client", &rate, &deadband);
    const int32_t gb = AddOPCGroup(b, "bacnet_opc_client", &rate, &deadband);
    EXPECT_NE(ga, gb) << "group handles are unique across connections";
    DisconnectOPC(a);
    DisconnectOPC(b);
}
