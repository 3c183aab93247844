/*
 * Drives the simulation backend directly through its C++ interface and watches what it reports.
 * Each test adds groups and items under handles it picks itself, then waits on a recording
 * listener for the values, which arrive on another thread. Because items report a first value
 * after being added, tests often wait for that before they write, remove or go offline, so that
 * later changes can be told apart by count or position.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "backend.h"
#include "sim/sim_address_space.h"
#include "sim/sim_backend.h"
#include "sim/sim_hooks.h"

using namespace std::chrono_literals;
using namespace wt;

namespace {

// One onDataChange call without its time stamp, which no test needs.
struct Change {
    int32_t group, item;
    Variant value;
    uint32_t quality;
};

// Keeps everything the backend reports. Each callback locks, stores and notifies, so a test thread
// in waitFor wakes up and looks at its condition again.
class Recorder : public BackendListener {
public:
    void onDataChange(int32_t group, int32_t item, const VARIANT& value, FILETIME, uint32_t quality) override
    {
        std::lock_guard lock(mutex);
        changes.push_back({group, item, Variant(value), quality});
        cv.notify_all();
    }
    void onShutdown() override
    {
        std::lock_guard lock(mutex);
        ++shutdowns;
        cv.notify_all();
    }
    void onConnectionState(bool up, const std::string& reason) override
    {
        std::lock_guard lock(mutex);
        states.push_back(up ? "up" : reason);
        cv.notify_all();
    }
    // Waits until pred() holds (under the lock), at most two seconds.
    template <typename Pred>
    bool waitFor(Pred pred)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 2s, pred);
    }
    // Caller holds the lock.
    Variant lastOf(int32_t item)
    {
        for (auto it = changes.rbegin(); it != changes.rend(); ++it)
            if (it->item == item)
                return it->value;
        return Variant();
    }
    // Takes no lock itself, since waitFor predicates call it with the mutex held.
    size_t countFor(int32_t item)
    {
        size_t n = 0;
        for (const Change& c : changes)
            n += c.item == item;
        return n;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Change> changes;
    int shutdowns = 0;
    std::vector<std::string> states; // "up", or the reason it is down
};

// Each test starts with a connected backend. The recorder is declared first, so it outlives the
// backend that reports to it.
class SimBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = CreateSimulationBackend(sim::kSimulationServerName);
        ASSERT_TRUE(backend);
        ASSERT_TRUE(backend->connect(&recorder));
    }
    void TearDown() override { backend.reset(); }
    Recorder recorder;
    std::unique_ptr<ServerBackend> backend;
};

} // namespace

TEST_F(SimBackend, RevisesRateAndDeadbandAndRefusesBadItems)
{
    // Both values are passed by reference and corrected: the rate rises from 10 to the minimum of
    // 50, and the deadband falls from 250 to 100 percent.
    uint32_t rate = 10;
    float deadband = 250.0f;
    ASSERT_TRUE(backend->addGroup(1, rate, deadband));
    EXPECT_EQ(rate, 50u);
    EXPECT_EQ(deadband, 100.0f);
    EXPECT_FALSE(backend->addGroup(1, rate, deadband)) << "group handle in use";
    EXPECT_FALSE(backend->addItem(1, 10, "Plant.NoSuchItem"));
    EXPECT_FALSE(backend->addItem(2, 10, "Plant.Boiler1.Setpoint")) << "unknown group";
    EXPECT_TRUE(backend->addItem(1, 10, "Plant.Boiler1.Setpoint"));
    // This item exists, as another test adds it, so the refusal comes from the handle.
    EXPECT_FALSE(backend->addItem(1, 10, "Plant.Boiler1.Enable")) << "item handle in use";

    ItemType type;
    ASSERT_TRUE(backend->itemType("Types.ReadWrite.Int16", type));
    EXPECT_EQ(type.vartype, VT_I2);
    EXPECT_EQ(type.access, 3u);
    ASSERT_TRUE(backend->itemType("Types.ReadOnly.Int16", type));
    EXPECT_EQ(type.access, 1u);
    // "Types" is just the front part of item names, not an item.
    EXPECT_FALSE(backend->itemType("Types", type));
    EXPECT_EQ(backend->browseItems().size(), sim::BuildAddressSpace(sim::kSimulationServerName).size());
}

TEST_F(SimBackend, WritesAreConvertedStoredAndReported)
{
    uint32_t rate = 50;
    float deadband = 0.0f;
    ASSERT_TRUE(backend->addGroup(1, rate, deadband));
    ASSERT_TRUE(backend->addItem(1, 10, "Types.ReadWrite.Int16"));
    ASSERT_TRUE(backend->addItem(1, 11, "Types.ReadOnly.Int16"));
    // With the first values out of the way, a count of two for item 10 means that the write was
    // reported.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.countFor(10) == 1 && recorder.countFor(11) == 1; }));

    // The double is rounded to the item's 16-bit type, so 1234.4 is stored as 1234.
    EXPECT_TRUE(backend->writeItem(1, 10, Variant::FromDouble(1234.4).get()));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.countFor(10) == 2; }));
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.changes[0].quality, 192u);
        const Variant written = recorder.lastOf(10);
        ASSERT_EQ(written.vt(), VT_I2);
        EXPECT_EQ(written.get().iVal, 1234);
    }
    EXPECT_FALSE(backend->writeItem(1, 11, Variant::FromInt32(5).get())) << "read only";
    // The largest VT_I2 is 32767. A larger number is refused, not cut down to fit.
    EXPECT_FALSE(backend->writeItem(1, 10, Variant::FromDouble(1e9).get())) << "does not fit VT_I2";
    EXPECT_FALSE(backend->writeItem(1, 99, Variant::FromInt32(5).get())) << "unknown item";
}

TEST_F(SimBackend, DeadbandSuppressesSmallChangesOfRangedItems)
{
    // This server has items that keep changing, which a deadband test needs. The fixture's backend
    // stays idle meanwhile.
    auto large = CreateSimulationBackend(sim::kLargeSimulationServerName);
    Recorder rec;
    ASSERT_TRUE(large->connect(&rec));
    uint32_t rate = 50;
    // The deadband is a percentage of the item's range. At 0 each change passes; at 100 the limit
    // is the whole range, which no step inside the range can exceed.
    float all = 0.0f, none = 100.0f;
    ASSERT_TRUE(large->addGroup(1, rate, all));
    ASSERT_TRUE(large->addGroup(2, rate, none));
    ASSERT_TRUE(large->addItem(1, 10, "Large.Block00.Item00"));
    ASSERT_TRUE(large->addItem(2, 20, "Large.Block00.Item00"));
    // Both groups hold the same item, so four reports in group 1 mean that group 2 had its chances
    // to report as well.
    ASSERT_TRUE(rec.waitFor([&] { return rec.countFor(10) >= 4; }));
    // Ends the callbacks first, so the count below can be read without the lock.
    large->disconnect();
    EXPECT_EQ(rec.countFor(20), 1u) << "only the first value passes a full-range deadband";
}

TEST_F(SimBackend, NoCallbackForAnItemAfterItsRemoval)
{
    auto large = CreateSimulationBackend(sim::kLargeSimulationServerName);
    Recorder rec;
    ASSERT_TRUE(large->connect(&rec));
    uint32_t rate = 50;
    float deadband = 0.0f;
    ASSERT_TRUE(large->addGroup(1, rate, deadband));
    ASSERT_TRUE(large->addItem(1, 10, "Large.Block00.Item00"));
    ASSERT_TRUE(large->addItem(1, 11, "Large.Block00.Item01"));
    ASSERT_TRUE(rec.waitFor([&] { return rec.countFor(10) >= 2; }));
    large->removeItem(1, 10);
    size_t before, other;
    {
        // Counted after removeItem has returned, because from then on no report for item 10 may
        // arrive.
        std::lock_guard lock(rec.mutex);
        before = rec.countFor(10);
        other = rec.countFor(11);
    }
    // Item 11 serves as the clock: two more reports from it show that the group kept updating
    // while item 10 stayed silent.
    ASSERT_TRUE(rec.waitFor([&] { return rec.countFor(11) >= other + 2; }));
    EXPECT_EQ(rec.countFor(10), before);
    large->removeGroup(1);
    {
        std::lock_guard lock(rec.mutex);
        before = rec.changes.size();
    }
    // With the group gone there is no report left to wait for, so a fixed time has to do.
    std::this_thread::sleep_for(150ms); // three update periods
    std::lock_guard lock(rec.mutex);
    EXPECT_EQ(rec.changes.size(), before);
}

TEST_F(SimBackend, HooksReportShutdownAndConnectionLoss)
{
    uint32_t rate = 50;
    float deadband = 0.0f;
    ASSERT_TRUE(backend->addGroup(1, rate, deadband));
    ASSERT_TRUE(backend->addItem(1, 10, "Plant.Boiler1.Setpoint"));
    ASSERT_TRUE(backend->addItem(1, 11, "Plant.Boiler1.Enable"));
    // Each step below adds one change per item, so the first values are entries 0 and 1, the
    // offline ones 2 and 3, and the recovered ones 4 and 5.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.changes.size() == 2; }));

    // At least one, because this backend must be among those reached. After the disconnect at the
    // end of the test the same kind of result is 0.
    EXPECT_GE(sim::SetOffline(sim::kSimulationServerName, true), 1);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.changes.size() == 4; }));
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.changes[2].quality, 0u);
        EXPECT_EQ(recorder.changes[3].quality, 0u);
        EXPECT_EQ(recorder.changes[2].value.vt(), VT_R8) << "bad quality carries the last value";
    }
    // The switch belongs to the server name, not to this backend, so the test turns it back.
    sim::SetOffline(sim::kSimulationServerName, false);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.changes.size() == 6; }));
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.changes[4].quality, 192u);
        EXPECT_EQ(recorder.changes[5].quality, 192u);
    }
    sim::AnnounceShutdown(sim::kSimulationServerName);
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.shutdowns == 1; }));
    {
        std::lock_guard lock(recorder.mutex);
        // The first "up" comes from the connect in SetUp, the others from the steps above in their
        // order.
        EXPECT_EQ(recorder.states, (std::vector<std::string>{"up", "the server is offline", "up",
                                                             "the server announced its shutdown"}));
    }
    backend->disconnect();
    EXPECT_EQ(sim::AnnounceShutdown(sim::kSimulationServerName), 0) << "a closed backend is no longer reached";
}

TEST_F(SimBackend, ItemsAddedInAnyHandleOrderKeepTheirOwnValues)
{
    uint32_t rate = 50;
    float deadband = 0.0f;
    ASSERT_TRUE(backend->addGroup(1, rate, deadband));
    // The handles are neither rising nor falling, and the items differ in type. A handle tied to
    // the wrong item would show up as a wrong type or value.
    const std::pair<int32_t, const char*> items[] = {
        {30, "Types.ReadWrite.Int16"}, {10, "Types.ReadWrite.Int32"}, {20, "Types.ReadWrite.UInt16"}};
    for (const auto& [handle, id] : items)
        ASSERT_TRUE(backend->addItem(1, handle, id)) << id;
    EXPECT_FALSE(backend->addItem(1, 20, "Types.ReadWrite.Byte")) << "handle in use";
    ASSERT_TRUE(backend->writeItem(1, 10, Variant::FromInt32(-7).get()));
    ASSERT_TRUE(backend->writeItem(1, 20, Variant::FromInt32(8).get()));
    ASSERT_TRUE(backend->writeItem(1, 30, Variant::FromInt32(9).get()));
    // Takes out the middle handle; 10 and 30 must still lead to their own items afterwards.
    backend->removeItem(1, 20);
    EXPECT_FALSE(backend->writeItem(1, 20, Variant::FromInt32(1).get())) << "removed";
    // The writes did not wait for the first values, so the test looks for the final values and not
    // for a number of reports. The type is compared before the number, as an item without a report
    // yields a default Variant.
    ASSERT_TRUE(recorder.waitFor([&] {
        return recorder.lastOf(10).vt() == VT_I4 && recorder.lastOf(10).get().lVal == -7 &&
               recorder.lastOf(30).vt() == VT_I2 && recorder.lastOf(30).get().iVal == 9;
    }));
}
