// The OPC UA backend against a real node-opcua server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/log.h"
#include "ua/client.h"
#include "ua/ua_backend.h"
#include "ua_state_listener.h"
#include "ua_test_server.h"

namespace {

using namespace std::chrono_literals;

struct Update {
    Variant value;
    FILETIME time;
    uint32_t quality;
};

// Keeps every update by group and item in the order of arrival. The callbacks and the test run on
// different threads, so all state is behind m_, and each change wakes the waiting test through
// cv_.
class Recorder : public uatest::StateListener {
public:
    void onDataChange(int32_t group, int32_t item, const VARIANT& value, FILETIME t, uint32_t quality) override {
        {
            // The lock is given up before the notify, so the woken thread does not run straight
            // into a mutex that is still held.
            std::lock_guard lock(m_);
            updates_[{group, item}].push_back({Variant(value), t, quality});
        }
        cv_.notify_all();
    }
    void onShutdown() override {
        {
            std::lock_guard lock(m_);
            shutdowns_++;
        }
        cv_.notify_all();
    }
    // Waits until pred(updates of the item) holds.
    bool waitFor(int32_t group, int32_t item, const std::function<bool(const std::vector<Update>&)>& pred,
                 std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock lock(m_);
        // The predicate is tested before the first wait, so updates that came earlier count as
        // well. An item without updates gives an empty list, so a predicate may use back() or u[0]
        // only after its own empty test or once an update is known to be there.
        return cv_.wait_for(lock, timeout, [&] { return pred(updates_[{group, item}]); });
    }
    std::vector<Update> updates(int32_t group, int32_t item) {
        std::lock_guard lock(m_);
        // Returns a copy, which the test can walk through without the lock while further updates
        // arrive.
        return updates_[{group, item}];
    }
    void clear() {
        std::lock_guard lock(m_);
        // Forgets the updates of all groups and items but not the shutdown count. Tests call it
        // before an action so that older updates cannot satisfy the next wait.
        updates_.clear();
    }
    int shutdowns() {
        std::lock_guard lock(m_);
        return shutdowns_;
    }
    bool waitShutdown(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return shutdowns_ > 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::pair<int32_t, int32_t>, std::vector<Update>> updates_;
    // A count and not a flag, so that a second announcement would be noticed.
    int shutdowns_ = 0;
};

// Looks at all recorded updates, not only the latest one. To ask about the time after some event,
// clear the recorder first.
bool HasQuality(const std::vector<Update>& u, uint32_t q) {
    return std::any_of(u.begin(), u.end(), [&](const Update& x) { return x.quality == q; });
}

// A value that cannot be converted gives NAN, which is neither equal to nor greater than anything,
// so a failed conversion cannot pass such a check. VariantInit is needed because VariantChangeType
// clears its target first.
double AsDouble(const Variant& v) {
    VARIANT d;
    VariantInit(&d);
    return VariantChangeType(&d, &v.get(), 0, VT_R8) == S_OK ? d.dblVal : NAN;
}

struct TypeCase {
    const char* name;
    VARTYPE vt;
};
// The names are also the last part of the node ids, and the order fixes the item handles: a test
// below numbers the items from 1 in this order and checks, for example, handle 7 as UInt32.
const TypeCase kTypes[] = {{"Boolean", VT_BOOL}, {"SByte", VT_I1},   {"Byte", VT_UI1},    {"Int16", VT_I2},
                           {"UInt16", VT_UI2},   {"Int32", VT_I4},   {"UInt32", VT_UI4},  {"Int64", VT_I8},
                           {"UInt64", VT_UI8},   {"Float", VT_R4},   {"Double", VT_R8},   {"String", VT_BSTR},
                           {"DateTime", VT_DATE}};

std::string Id(const std::string& path) { return "ns=2;s=" + path; }

// One server process is shared by all tests of the suite, so values written by one test are still
// there in the next. The options are built anew for each test and can be changed freely.
class UaInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetLogSink([](const std::string& line) { fprintf(stderr, "log: %s\n", line.c_str()); });
        // Bench: 2500 more variables below one folder (BrowseNext); operation
        // limits below the client's batch sizes (requests are split), and
        // any request over them reported.
        server_ = new uatest::TestServer({"--bench", "2500", "--rate", "1000", "--max-per-call", "300",
                                          "--max-per-read", "700", "--max-per-browse", "40",
                                          "--max-per-translate", "200", "--report-oversized"});
        ASSERT_TRUE(server_->start()) << "node-opcua test server did not start";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // A test may leave the server killed; it is started again here, so no test depends on how
        // the one before it ended.
        ASSERT_TRUE(server_->running() || server_->start());
        options_.client.endpointUrl = server_->url();
    }
    // Returns once the listener has reported the connection as up. The backend keeps calling rec
    // until it is destroyed, so rec has to be declared before the backend and thereby outlive it.
    // A failure is only recorded, because ASSERT cannot be used in a function that returns a
    // value.
    std::unique_ptr<wt::ServerBackend> connect(Recorder& rec) {
        auto b = wt::ua::MakeUaBackend(options_);
        EXPECT_TRUE(b->connect(&rec));
        EXPECT_TRUE(rec.waitUp()) << rec.reason();
        return b;
    }

    static uatest::TestServer* server_;
    wt::ua::BackendOptions options_;
};
uatest::TestServer* UaInterop::server_ = nullptr;

// The namespace table comes with the operation limits in one Read; a server
// that takes fewer nodes per Read than that still gives its table.
TEST(UaInteropLimits, ASmallReadLimitStillGivesTheNamespaceTable) {
    // This test needs another read limit than the shared server has, so it runs a server of its
    // own.
    uatest::TestServer server({"--max-per-read", "2"});
    ASSERT_TRUE(server.start()) << "node-opcua test server did not start";
    wt::ua::ClientConfig config;
    config.endpointUrl = server.url();
    wt::ua::Client client(config);
    // connect returns the error as text; an empty string means success.
    ASSERT_EQ(client.connect(), "");
    EXPECT_GE(client.namespaceUris().size(), 3u); // OPC UA, the server's own, the plant's
    client.close();
}

TEST_F(UaInterop, BrowseFindsEveryVariableOnceWithTypesAndAccess) {
    Recorder rec;
    auto b = connect(rec);
    std::vector<std::string> items = b->browseItems();

    std::vector<std::string> expected = {Id("Plant.Boiler1.Temp"), Id("Plant.Boiler1.Level"), Id("Plant.Ramp"),
                                         Id("Plant.Status.Value"), Id("Plant.Status.Code"),
                                         Id("Plant.Control.Shutdown"), Id("Plant.Control.Locked"),
                                         Id("Plant.Control.Unanswered")};
    for (const auto& t : kTypes) {
        expected.push_back(Id(std::string("Plant.Types.") + t.name));
        expected.push_back(Id(std::string("Plant.ReadOnly.") + t.name));
    }
    std::vector<std::string> plant;
    size_t bench = 0;
    // The Bench ids are only counted. The comma expression gives the second arm a number as its
    // value, as both arms of the conditional need compatible types.
    for (const auto& i : items)
        (i.starts_with(Id("Bench.")) ? bench++ : (plant.push_back(i), 0));
    // The order of browsing does not matter, so both lists are sorted. Duplicates survive the
    // sort, so a node reached by two paths and listed twice would fail the comparison.
    std::sort(plant.begin(), plant.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(plant, expected); // no Server object, no properties, loop visited once
    EXPECT_EQ(bench, 2500u);

    for (const auto& t : kTypes) {
        for (bool writable : {true, false}) {
            wt::ItemType type;
            std::string id = Id(std::string(writable ? "Plant.Types." : "Plant.ReadOnly.") + t.name);
            ASSERT_TRUE(b->itemType(id, type)) << id;
            EXPECT_EQ(type.vartype, t.vt) << id;
            // Access is a bit mask with 1 for reading and 2 for writing, so a writable item gives
            // 3.
            EXPECT_EQ(type.access, writable ? 3u : 1u) << id;
        }
    }
    wt::ItemType locked; // writable by its AccessLevel, not by the anonymous user
    ASSERT_TRUE(b->itemType(Id("Plant.Control.Locked"), locked));
    EXPECT_EQ(locked.access, 1u);
    wt::ItemType level;
    ASSERT_TRUE(b->itemType(Id("Plant.Boiler1.Level"), level)); // abstract type: from the value
    EXPECT_EQ(level.vartype, VT_R8);
    wt::ItemType byUri;
    // The namespace may be given by its URI instead of its index, which is then looked up in the
    // server's table. The unknown URI below has no index there and is refused.
    ASSERT_TRUE(b->itemType("nsu=urn:pontyx:test;s=Plant.Types.Float", byUri));
    EXPECT_EQ(byUri.vartype, VT_R4);
    wt::ItemType none;
    EXPECT_FALSE(b->itemType(Id("Plant.NoSuchItem"), none));
    EXPECT_FALSE(b->itemType("nsu=urn:unknown;s=Plant.Types.Float", none));
    EXPECT_FALSE(b->itemType("not a node id", none));
}

TEST_F(UaInterop, SubscribedValuesArriveWithTypeTimeAndQuality) {
    Recorder rec;
    auto b = connect(rec);
    uint32_t rate = 20;
    float deadband = 0;
    ASSERT_TRUE(b->addGroup(1, rate, deadband));
    // addGroup takes the rate by reference and replaces the 20 ms asked for with what was granted.
    EXPECT_GE(rate, 50u); // revised by the server
    int32_t handle = 0;
    for (const auto& t : kTypes)
        ASSERT_TRUE(b->addItem(1, ++handle, Id(std::string("Plant.ReadOnly.") + t.name)));
    // Types are read in one batch after adding: an unknown node is refused then.
    ASSERT_TRUE(b->addItem(1, 99, Id("Plant.Missing")));
    // The predicate looks at the first update, so the refusal has to be the first thing reported
    // for the item.
    EXPECT_TRUE(rec.waitFor(1, 99, [](auto& u) { return !u.empty() && u[0].quality == 0x04; }))
        << "configuration-error quality";

    // 36000000000 ticks of 100 ns are one hour, so this is the time a year ago. A time stamp left
    // at zero would lie far before it.
    FILETIME before = TicksToFileTime(FileTimeToTicks(FileTimeNow()) - 36000000000ULL * 24 * 365);
    handle = 0;
    for (const auto& t : kTypes) {
        ++handle;
        ASSERT_TRUE(rec.waitFor(1, handle, [](auto& u) { return !u.empty(); })) << t.name;
        Update u = rec.updates(1, handle)[0];
        EXPECT_EQ(u.value.vt(), t.vt) << t.name;
        EXPECT_EQ(u.quality, 192u) << t.name;
        EXPECT_GT(FileTimeToTicks(u.time), FileTimeToTicks(before)) << t.name;
    }
    std::vector<Variant> first;
    for (int i = 1; i <= handle; ++i)
        first.push_back(rec.updates(1, i)[0].value);
    // The VARIANT returned is a shallow copy. Its string still belongs to the Variant in first,
    // which therefore has to stay alive during the checks. Handles start at 1, the vector at 0.
    auto value = [&](int i) { return first[static_cast<size_t>(i - 1)].get(); };
    EXPECT_EQ(value(1).boolVal, VARIANT_TRUE);
    EXPECT_EQ(value(2).cVal, -5);
    EXPECT_EQ(value(4).iVal, -1234);
    EXPECT_EQ(value(7).ulVal, 3000000000u);
    EXPECT_EQ(value(8).llVal, -2);
    EXPECT_EQ(value(9).ullVal, (1ULL << 32) + 2);
    EXPECT_FLOAT_EQ(value(10).fltVal, 1.5f);
    EXPECT_STREQ(value(12).bstrVal, "hello");
    // A date is counted in days since 30 December 1899, with the time of day as the fraction:
    // 03:04:05 is 11045 s of 86400 s, or 0.12783565. The tolerance is about a tenth of a second.
    EXPECT_NEAR(value(13).date, 45293.12783565, 1e-6); // 2024-01-02 03:04:05

    // The ramp changes by itself. Three updates show that changes keep coming after the first
    // value.
    ASSERT_TRUE(b->addItem(1, 50, Id("Plant.Ramp")));
    EXPECT_TRUE(rec.waitFor(1, 50, [](auto& u) { return u.size() >= 3; }));

    // Access rights come with the types, read after the items are monitored.
    ASSERT_TRUE(b->addItem(1, 51, Id("Plant.Control.Locked")));
    ASSERT_TRUE(b->addItem(1, 52, Id("Plant.Types.Double")));
    uint32_t access = 0;
    EXPECT_FALSE(b->itemAccess(1, 99, access)) << "refused: never known";
    const std::pair<int32_t, uint32_t> accessOf[] = {{1, 1u}, {51, 1u}, {52, 3u}};
    for (const auto& [item, expected] : accessOf) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // itemAccess returns false as long as the rights are not known, so it is asked again every
        // 10 ms for up to ten seconds.
        while (!b->itemAccess(1, item, access) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(access, expected) << item;
    }
}

// A listener that blocks once, so that several changes of one item queue up.
// New items' values are read at once: at a long update rate they do not
// wait for its first publishing interval.  An unknown node shows only its
// configuration error.
TEST_F(UaInterop, FirstValuesNeedNotWaitForThePublishingInterval) {
    Recorder rec;
    auto b = connect(rec);
    // The wait below gives up after ten seconds, so a value that had to wait for a sixty-second
    // interval would come too late for it.
    uint32_t rate = 60000;
    float deadband = 0;
    ASSERT_TRUE(b->addGroup(1, rate, deadband));
    ASSERT_TRUE(b->addItem(1, 1, Id("Plant.ReadOnly.Double")));
    ASSERT_TRUE(b->addItem(1, 2, Id("Plant.Missing")));
    ASSERT_TRUE(rec.waitFor(1, 1, [](auto& u) { return !u.empty(); }, 10000ms));
    Update first = rec.updates(1, 1)[0];
    EXPECT_EQ(first.quality, 192u);
    EXPECT_EQ(first.value.vt(), VT_R8);
    EXPECT_DOUBLE_EQ(first.value.get().dblVal, 2.25);
    ASSERT_TRUE(rec.waitFor(1, 2, [](auto& u) { return !u.empty(); }));
    // Index 0 is meant: no other update, such as an empty value, may come before the configuration
    // error.
    EXPECT_EQ(rec.updates(1, 2)[0].quality, 0x04u);
}

class SlowRecorder : public Recorder {
public:
    void onDataChange(int32_t group, int32_t item, const VARIANT& value, FILETIME t, uint32_t quality) override {
        // exchange returns the old value, so just one call sleeps, whichever item it is for. The
        // sleep comes before the base class takes its mutex, so a waiting test can still look at
        // the updates meanwhile.
        if (!slept_.exchange(true))
            std::this_thread::sleep_for(500ms);
        Recorder::onDataChange(group, item, value, t, quality);
    }

private:
    std::atomic<bool> slept_{false};
};

TEST_F(UaInterop, ChangesQueuedBehindASlowListenerKeepTheirOwnValues) {
    SlowRecorder rec;
    auto b = connect(rec);
    uint32_t rate = 50;
    float deadband = 0;
    ASSERT_TRUE(b->addGroup(1, rate, deadband));
    ASSERT_TRUE(b->addItem(1, 1, Id("Plant.Ramp")));
    // At 50 ms about ten intervals pass during the half second of sleep, so eight updates include
    // some that were queued behind it.
    ASSERT_TRUE(rec.waitFor(1, 1, [](auto& u) { return u.size() >= 8; }, 10000ms));
    auto u = rec.updates(1, 1);
    // The ramp rises, so each update must be greater than the one before. Queued changes that
    // shared one buffer would all show the latest value and fail here.
    for (size_t i = 1; i < u.size(); ++i)
        EXPECT_GT(AsDouble(u[i].value), AsDouble(u[i - 1].value)) << i;
}

TEST_F(UaInterop, StatusCodesMapToDaQualities) {
    Recorder rec;
    auto b = connect(rec);
    uint32_t rate = 50;
    float deadband = 0;
    ASSERT_TRUE(b->addGroup(1, rate, deadband));
    ASSERT_TRUE(b->addItem(1, 1, Id("Plant.Status.Value")));
    ASSERT_TRUE(b->addItem(1, 2, Id("Plant.Status.Code")));
    // Waits for a good value first, so the item is known to be monitored before its status is
    // changed through the other one.
    ASSERT_TRUE(rec.waitFor(1, 1, [](auto& u) { return HasQuality(u, 192); }));
    // The upper two bits of a status give its severity: 0x40000000 is uncertain (64) and
    // 0x80000000 is bad (0). The next two codes are good and bad as well but have a quality of
    // their own, 216 and 12. The last row sets the status back to good, which later tests on the
    // same server will find.
    struct {
        uint32_t code, quality;
    } cases[] = {{0x40000000u, 64}, {0x80000000u, 0}, {0x00960000u, 216}, {0x808B0000u, 12}, {0, 192}};
    for (auto c : cases) {
        // Quality 192 was already seen before the loop, so without this the last row would pass on
        // an old update.
        rec.clear();
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UI4;
        v.ulVal = c.code;
        ASSERT_TRUE(b->writeItem(1, 2, v));
        EXPECT_TRUE(rec.waitFor(1, 1, [&](auto& u) { return HasQuality(u, c.quality); }))
            << std::hex << c.code;
    }
}

TEST_F(UaInterop, WritesConvertToTheNodesDataType) {
    Recorder rec;
    auto b = connect(rec);
    uint32_t rate = 50;
    float deadband = 0;
    ASSERT_TRUE(b->addGroup(1, rate, deadband));
    // The row with ok false holds 70000, which is over the Int16 maximum of 32767; its expected
    // value is not used. For Boolean the value read back is -1, because VARIANT_TRUE converts to
    // -1.
    struct {
        const char* type;
        Variant in;
        VARTYPE vt;
        double expected; // read back
        bool ok;
    } cases[] = {
        {"Float", Variant::FromDouble(3.25), VT_R4, 3.25, true},
        {"Int16", Variant::FromInt32(-300), VT_I2, -300, true},
        {"Int16", Variant::FromInt32(70000), VT_I2, 0, false},
        {"Byte", Variant::FromString("12"), VT_UI1, 12, true},
        {"Boolean", Variant::FromInt32(1), VT_BOOL, -1, true},
        {"UInt32", Variant::FromDouble(42.0), VT_UI4, 42, true},
        {"Double", Variant::FromFloat(0.5f), VT_R8, 0.5, true},
        {"String", Variant::FromDouble(1.5), VT_BSTR, 1.5, true},
    };
    int32_t handle = 0;
    for (auto& c : cases) {
        ++handle;
        ASSERT_TRUE(b->addItem(1, handle, Id(std::string("Plant.Types.") + c.type)));
        // Makes sure that the item has at least one update, which the use of back() further down
        // relies on.
        ASSERT_TRUE(rec.waitFor(1, handle, [](auto& u) { return !u.empty(); }));
        EXPECT_EQ(b->writeItem(1, handle, c.in.get()), c.ok) << c.type;
        if (!c.ok)
            continue;
        // Checks the type along with the number: an Int16 node written with an Int32 has to come
        // back as VT_I2, not as the type that was written.
        EXPECT_TRUE(rec.waitFor(1, handle, [&](auto& u) {
            return u.back().value.vt() == c.vt && AsDouble(u.back().value) == c.expected;
        })) << c.type;
    }
    EXPECT_FALSE(b->writeItem(1, 77, Variant::FromInt32(1).get())); // unknown item
}

TEST_F(UaInterop, PercentDeadbandSuppressesSmallChanges) {
    Recorder rec;
    auto b = connect(rec);
    uint32_t rate = 50;
    float deadband = 10; // Temp: 10 of 0..100 in the server; Level: 20 of 0..200 in the client
    ASSERT_TRUE(b->addGroup(1, rate, deadband));
    // The second group watches the same two nodes without a deadband. It makes the writes and, as
    // it sees every change, tells when each of them has come through.
    uint32_t rate2 = 50;
    float none = 0;
    ASSERT_TRUE(b->addGroup(2, rate2, none)); // writer group
    ASSERT_TRUE(b->addItem(1, 1, Id("Plant.Boiler1.Temp")));
    ASSERT_TRUE(b->addItem(1, 2, Id("Plant.Boiler1.Level")));
    ASSERT_TRUE(b->addItem(2, 1, Id("Plant.Boiler1.Temp")));
    ASSERT_TRUE(b->addItem(2, 2, Id("Plant.Boiler1.Level")));
    for (int i : {1, 2})
        ASSERT_TRUE(rec.waitFor(1, i, [](auto& u) { return !u.empty(); }));
    ASSERT_TRUE(b->writeItem(2, 1, Variant::FromDouble(20).get()));
    ASSERT_TRUE(b->writeItem(2, 2, Variant::FromDouble(50).get()));
    // Six intervals of 50 ms, enough for the starting values 20 and 50 to reach group 1 as well,
    // so that they are gone from the record before the steps begin.
    std::this_thread::sleep_for(300ms);
    rec.clear();

    // Changes count from the last value reported, not from the one before. Temp at 25 and 29 is 5
    // and 9 away from 20, below the 10 needed, and 35 is 15 away. Level at 60 and 69 is 10 and 19
    // away from 50, below 20, and 80 is 30 away. Measured from the step before, 29 to 35 would be
    // only 6 and be dropped.
    for (const auto& step : {std::pair{25.0, 60.0}, {29.0, 69.0}, {35.0, 80.0}}) {
        const double temp = step.first, level = step.second;
        ASSERT_TRUE(b->writeItem(2, 1, Variant::FromDouble(temp).get()));
        ASSERT_TRUE(b->writeItem(2, 2, Variant::FromDouble(level).get()));
        // Each step waits until the group without a deadband has seen it. Otherwise two writes
        // could fall into one sampling interval and a step would never be compared with the
        // deadband.
        ASSERT_TRUE(rec.waitFor(2, 1, [&](auto& u) { return !u.empty() && AsDouble(u.back().value) == temp; }));
        ASSERT_TRUE(rec.waitFor(2, 2, [&](auto& u) { return !u.empty() && AsDouble(u.back().value) == level; }));
    }
    // Gives an update that should have been suppressed the time to arrive, since its absence
    // cannot be waited for.
    std::this_thread::sleep_for(300ms);
    auto values = [&](int item) {
        std::vector<double> out;
        for (auto& u : rec.updates(1, item))
            out.push_back(AsDouble(u.value));
        return out;
    };
    EXPECT_EQ(values(1), std::vector<double>{35.0});
    EXPECT_EQ(values(2), std::vector<double>{80.0});
}

TEST_F(UaInterop, ChannelTokenIsRenewedAtThreeQuartersOfItsLifetime) {
    wt::ua::ClientConfig config = options_.client;
    config.channelLifetimeMs = 2500; // the server's minimum
    wt::ua::Client client(config);
    ASSERT_EQ(client.connect(), "");
    uint32_t first = client.tokenId();
    // Three quarters of 2500 ms are 1875 ms. The upper bound also shows that the lifetime was
    // granted as asked: 3000 ms, for example, would give 2250 ms.
    auto wait = client.renewalDue() - std::chrono::steady_clock::now();
    EXPECT_GT(wait, 1000ms); // 1875 ms after the token was issued, less the session set-up
    EXPECT_LT(wait, 1900ms);
    client.renewIfDue(); // not due yet
    EXPECT_EQ(client.tokenId(), first);
    // The test works with the bare client and decides itself when to renew, so the same call can
    // be tried before and after the due time.
    std::this_thread::sleep_until(client.renewalDue());
    client.renewIfDue();
    EXPECT_NE(client.tokenId(), first);
    auto read = client.read({{wt::ua::NodeId::Numeric(0, wt::ua::kServerStatusState), wt::ua::kAttrValue}});
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(std::get<int32_t>(read.value.at(0).value.scalar), 0); // Running, over the renewed token
    client.close();
}

TEST_F(UaInterop, DiscoveryServicesNameTheServer) {
    wt::ua::Client client(options_.client);
    ASSERT_EQ(client.connectChannel(), ""); // FindServers and GetEndpoints need no session
    auto servers = client.findServers();
    ASSERT_TRUE(servers.ok());
    ASSERT_EQ(servers.value.size(), 1u);
    EXPECT_EQ(servers.value[0].applicationUri, "urn:pontyx:test-server");
    EXPECT_FALSE(servers.value[0].discoveryUrls.empty());
    auto endpoints = client.getEndpoints();
    ASSERT_TRUE(endpoints.ok());
    // Ends the test on an empty list, because the first endpoint is used next.
    ASSERT_FALSE(endpoints.value.empty());
    EXPECT_EQ(endpoints.value[0].securityPolicyUri, wt::ua::kPolicyNone);
    client.close();

    EXPECT_NE(wt::CreateUaBackend("", server_->url()), nullptr); // an endpoint URL needs no discovery
}

TEST_F(UaInterop, UserNameTokenIsAcceptedOnlyWithTheRightPassword) {
    // The password is encrypted with the server certificate: only a trusted one.
    const auto pki = std::filesystem::temp_directory_path() / ("ua-user-token-" + std::to_string(getpid()));
    // The folder name contains the process id, so test runs at the same time do not share their
    // stored certificates.
    options_.client.pkiFolder = pki.string();
    // The folder is new and knows no server yet, so the certificate has to be accepted at the
    // first contact before a password can be encrypted with it.
    options_.client.trustOnFirstUse = true;
    Recorder rec;
    options_.client.credentials = {"operator", "s3cret-pw"};
    auto good = wt::ua::MakeUaBackend(options_);
    ASSERT_TRUE(good->connect(&rec));
    EXPECT_TRUE(rec.waitUp()) << rec.reason();
    Recorder refused;
    options_.client.credentials = {"operator", "wrong"};
    auto bad = wt::ua::MakeUaBackend(options_);
    // connect only starts the attempt and returns true even with a wrong password. The outcome
    // reaches the listener, here as a loss that carries the reason.
    ASSERT_TRUE(bad->connect(&refused));
    EXPECT_TRUE(refused.waitDown("BadUserAccessDenied")) << "the reason names the status: " << refused.reason();
    std::filesystem::remove_all(pki);
}

// The server tells its operation limits: no request goes over them.  With
// the limits hidden (read as none, still enforced) a request the server
// refuses as too large is halved until accepted.  Either way every item
// is browsed, read and monitored.
TEST_F(UaInterop, LargeGroupsAreSplitWithinTheServersLimits) {
    // Well above the 300 items per call that the server takes, so the client's own batch size
    // cannot be what keeps the requests small.
    options_.maxItemsPerRequest = 1000;
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "limits hidden" : "limits told");
        if (hidden) {
            // SIGHUP switches the server from one mode to the other, and the wait is for its
            // confirmation. The signal after the loop switches it back, as the tests that follow
            // use the same server.
            ASSERT_TRUE(server_->signalAndWaitFor(SIGHUP, "LIMITS hidden"));
        }
        // Remembers how much the server has printed, so that only the requests of this round are
        // searched below.
        const size_t from = server_->output().size();
        {
            wt::ua::Client client(options_.client);
            ASSERT_EQ(client.connect(), "");
            // The limits are read when a client connects, so a client made after the switch shows
            // what the backend will find. Hidden limits read as 0, meaning that none is known.
            const wt::ua::OperationLimits& l = client.operationLimits();
            EXPECT_EQ(l.maxNodesPerRead, hidden ? 0u : 700u);
            EXPECT_EQ(l.maxNodesPerBrowse, hidden ? 0u : 40u);
            EXPECT_EQ(l.maxNodesPerTranslate, hidden ? 0u : 200u);
            EXPECT_EQ(l.maxMonitoredItemsPerCall, hidden ? 0u : 300u);
            client.close();
        }
        Recorder rec;
        auto b = connect(rec);
        const std::vector<std::string> browsed = b->browseItems();
        EXPECT_EQ(std::count_if(browsed.begin(), browsed.end(),
                                [](const std::string& id) { return id.starts_with(Id("Bench.")); }),
                  2500);
        uint32_t rate = 500;
        float deadband = 1; // EURange lookups before the creates
        ASSERT_TRUE(b->addGroup(1, rate, deadband));
        // 2500 items at 300 per call take at least nine creates, so the split happens several
        // times within one group.
        for (int k = 0; k < 2500; ++k)
            ASSERT_TRUE(b->addItem(1, k, Id("Bench.Item" + std::to_string(k))));
        // The value read when the item was added, then a change: the item is monitored.
        for (int k = 0; k < 2500; ++k)
            ASSERT_TRUE(rec.waitFor(
                1, k, [](auto& u) { return u.size() >= 2 && AsDouble(u.back().value) != AsDouble(u[0].value); },
                10000ms))
                << k;
        const std::string requests = server_->output().substr(from);
        const bool oversized = requests.find("OVERSIZED") != std::string::npos;
        EXPECT_EQ(oversized, hidden) << requests;
        // With the limits unknown, the first request of up to 1000 items is refused, then one of
        // 500, and 250 are accepted. The report of a refused create is therefore expected in this
        // mode and shows that the halving was really used.
        if (hidden) {
            EXPECT_NE(requests.find("OVERSIZED CreateMonitoredItemsRequest"), std::string::npos) << requests;
        }
    }
    EXPECT_TRUE(server_->signalAndWaitFor(SIGHUP, "LIMITS told"));
}

TEST_F(UaInterop, ServerRestartGivesBadQualityThenValuesResume) {
    Recorder rec;
    // Caps the pause between attempts at half a second, so that the time allowed after the restart
    // below is not spent waiting for the next one.
    options_.reconnectMaxMs = 500;
    auto b = connect(rec);
    uint32_t rate = 50;
    float deadband = 0;
    ASSERT_TRUE(b->addGroup(1, rate, deadband));
    ASSERT_TRUE(b->addItem(1, 1, Id("Plant.Ramp")));
    ASSERT_TRUE(b->addItem(1, 2, Id("Plant.Types.Double")));
    for (int i : {1, 2})
        ASSERT_TRUE(rec.waitFor(1, i, [](auto& u) { return HasQuality(u, 192); }));

    // The server goes down without closing its sessions, so the backend has to notice the loss
    // itself and report bad quality for every item.
    server_->kill();
    for (int i : {1, 2})
        EXPECT_TRUE(rec.waitFor(1, i, [](auto& u) { return u.back().quality == 0; }, 2000ms));
    EXPECT_EQ(rec.updates(1, 2).back().value.vt(), VT_R8); // the last value, with bad quality
    // Both items had good values before the kill, so only an empty record makes the next wait
    // prove that values have returned.
    rec.clear();

    // The new process knows nothing of the old session or its subscriptions. The test does not add
    // the group or the items again, so the backend has to set them up from what it remembers.
    ASSERT_TRUE(server_->start());
    auto back = std::chrono::steady_clock::now();
    for (int i : {1, 2})
        EXPECT_TRUE(rec.waitFor(1, i, [](auto& u) { return HasQuality(u, 192); }, 5000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - back, 5s);
}

// The server stops answering (SIGSTOP) right after the first values of the
// items known before the connection came up: the session is lost while its
// items are still being set up, which counts as any other loss.
TEST_F(UaInterop, ASessionLostWhileItsItemsAreSetUpGivesBadQuality) {
    // Freezes the server process at the first good value of any item and lets it go on when told.
    // Both flags are atomic because the value arrives on another thread than the one that calls
    // resume.
    class StopsAtFirstValue : public Recorder {
    public:
        explicit StopsAtFirstValue(int pid) : pid_(pid) {}
        // Also resumes when the test ends early, since a frozen server would block the tests after
        // this one.
        ~StopsAtFirstValue() override { resume(); }
        void onDataChange(int32_t group, int32_t item, const VARIANT& value, FILETIME t, uint32_t quality) override {
            // The value is recorded before the server is stopped, so the later change to bad
            // quality has a good value to replace.
            Recorder::onDataChange(group, item, value, t, quality);
            if (quality == 192 && !stopped_.exchange(true))
                ::kill(pid_, SIGSTOP);
        }
        void resume() {
            // Sends the signal only if the server was really stopped, and only once, so calling it
            // in the test and again in the destructor does no harm.
            if (stopped_ && !resumed_.exchange(true))
                ::kill(pid_, SIGCONT);
        }

    private:
        int pid_;
        std::atomic<bool> stopped_{false}, resumed_{false};
    };
    StopsAtFirstValue rec(server_->pid());
    std::mutex logMutex;
    std::vector<std::string> errors;
    // The sink refers to logMutex and errors, locals of this test, and is called from the threads
    // that log, hence the lock.
    SetLogSink([&](const std::string& line) {
        fprintf(stderr, "log: %s\n", line.c_str());
        std::lock_guard lock(logMutex);
        errors.push_back(line);
    });
    options_.statusIntervalMs = 250; // noticed after 1.5 s of silence
    options_.reconnectMaxMs = 500;
    // Does not use the connect helper: group and items have to exist before the connection, so
    // that they are set up as part of it.
    auto b = wt::ua::MakeUaBackend(options_);
    uint32_t rate = 100;
    float deadband = 0;
    ASSERT_TRUE(b->addGroup(1, rate, deadband));
    ASSERT_TRUE(b->addItem(1, 1, Id("Plant.Ramp")));
    ASSERT_TRUE(b->addItem(1, 2, Id("Plant.Types.Double")));
    ASSERT_TRUE(b->connect(&rec));
    EXPECT_TRUE(rec.waitDown("no answer from the server", 10000ms)) << rec.reason();
    for (int i : {1, 2})
        EXPECT_TRUE(rec.waitFor(1, i, [](auto& u) { return !u.empty() && u.back().quality == 0; }, 2000ms))
            << "item " << i << " keeps its good value";
    {
        // One line for the loss, none for the requests it ended.
        std::lock_guard lock(logMutex);
        // Both checks count lines by a part of their text: the loss has to be logged exactly once,
        // and the requests that failed because of it not at all.
        const auto count = [&](const char* text) {
            return std::count_if(errors.begin(), errors.end(),
                                 [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        EXPECT_EQ(count("connection lost"), 1) << ::testing::PrintToString(errors);
        EXPECT_EQ(count("failed, status"), 0) << ::testing::PrintToString(errors);
    }

    rec.resume();
    EXPECT_TRUE(rec.waitUp()) << rec.reason();
    for (int i : {1, 2})
        EXPECT_TRUE(rec.waitFor(1, i, [](auto& u) { return !u.empty() && u.back().quality == 192; }, 5000ms));
    // The backend is stopped first because it may still log. Then the sink is replaced, before the
    // locals it refers to go away.
    b.reset();
    SetLogSink([](const std::string& line) { fprintf(stderr, "log: %s\n", line.c_str()); });
}

// The server leaves one request unanswered: a group's DeleteSubscriptions,
// which the worker sends for the caller, is ended at once by the stop; an
// unanswered CloseSession holds the stop no longer than the cleanup bound.
TEST_F(UaInterop, AnUnansweredRemovalOrCloseHoldsNeitherTheCallerNorTheStop) {
    // The two bounds test different things. 5000 ms is longer than the 1500 ms allowed below, so a
    // stop that waited for the first request would fail. 300 ms is shorter, so the second may use
    // up its bound and still pass.
    const struct {
        const char* service;
        int cleanupTimeoutMs;
    } cases[] = {{"DeleteSubscriptions", 5000}, {"CloseSession", 300}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.service);
        options_.client.cleanupTimeoutMs = t.cleanupTimeoutMs;
        Recorder rec;
        auto b = connect(rec);
        uint32_t rate = 100;
        float deadband = 0;
        ASSERT_TRUE(b->addGroup(1, rate, deadband));
        ASSERT_TRUE(b->addItem(1, 1, Id("Plant.Control.Unanswered")));
        ASSERT_TRUE(rec.waitFor(1, 1, [](auto& u) { return !u.empty(); }));
        // Writing the name of a service to this node tells the server which request to leave
        // unanswered. The server empties the node once it has received that request.
        ASSERT_TRUE(b->writeItem(1, 1, Variant::FromString(t.service).get()));

        // A session of its own, which still gets answers while the backend's hangs and after the
        // backend is gone.
        wt::ua::Client watcher(options_.client); // sees when the request has reached the server
        ASSERT_EQ(watcher.connect(), "");
        // True while the name is still in the node. A failed read counts as true as well, so it
        // can never pass for the arrival of the request.
        const auto armed = [&] {
            auto r = watcher.read({{wt::ua::NodeId::String(2, "Plant.Control.Unanswered"), wt::ua::kAttrValue}});
            // Points into r, so the text has to be tested before r goes out of scope.
            const auto* names = r.ok() && r.value.size() == 1 ? std::get_if<std::string>(&r.value[0].value.scalar)
                                                               : nullptr;
            return !names || !names->empty();
        };
        auto start = std::chrono::steady_clock::now();
        b->removeGroup(1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << "the removal does not wait for the server";
        // The removal returns before its request is sent, so this waits up to 3 s for it to
        // arrive; only then does the stop meet a request in progress. CloseSession needs no wait,
        // as the stop itself sends it.
        if (std::string(t.service) == "DeleteSubscriptions")
            for (auto end = start + 3s; armed() && std::chrono::steady_clock::now() < end;)
                std::this_thread::sleep_for(10ms);
        start = std::chrono::steady_clock::now();
        // Destroying the backend is the stop whose duration is measured.
        b.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "the stop waits for no unanswered request";
        EXPECT_FALSE(armed()) << "the request reached the server";
        watcher.close();
    }
}

TEST_F(UaInterop, ShutdownAnnouncementCallsOnShutdownOnce) {
    Recorder rec;
    auto b = connect(rec);
    uint32_t rate = 50;
    float deadband = 0;
    ASSERT_TRUE(b->addGroup(1, rate, deadband));
    ASSERT_TRUE(b->addItem(1, 1, Id("Plant.Control.Shutdown")));
    // Writing true to this node makes the server announce its shutdown.
    ASSERT_TRUE(b->writeItem(1, 1, Variant::FromBool(true).get()));
    EXPECT_TRUE(rec.waitShutdown(3000ms));
    // Leaves time for a second call. The loss of the connection that follows the announcement must
    // not be counted as another shutdown.
    std::this_thread::sleep_for(2500ms); // the server goes away meanwhile
    EXPECT_EQ(rec.shutdowns(), 1);
    // Stopped before the server is killed, so that it does not try to reconnect to a server that
    // is gone.
    b.reset();
    server_->kill(); // the next test starts it again
}

} // namespace
