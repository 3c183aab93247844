#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "engine/gateway/gateway.h"
#include "engine/gateway/item_access.h"
#include "gateway_fixture.h"
#include "platform/log.h"

namespace {

// Progress without a window: cancels after a given item and keeps no tick.
struct ScriptedDialog : TagLoadDialog {
    explicit ScriptedDialog(int cancelAfter) : cancelAfter_(cancelAfter) {}
    void SetRange(int) override {}
    void SetPosition(int position) override {
        if (cancelAfter_ >= 0 && position + 1 >= cancelAfter_)
            cancelled_ = true;
    }
    void SetStatusText(const std::string&) override {}
    void SetCounterText(const std::string&) override {}
    bool Continue() const override { return !cancelled_; }
    void RunModal(const std::function<bool()>& done) override {
        while (!done())
            std::this_thread::yield();
    }
    int cancelAfter_;
    std::atomic<bool> cancelled_{false};
};

// Progress that pushes a value for each item the worker has added (the
// record of position p, if any, gets p + 1) and, at the last item, notes the
// present values the device has been given so far.
struct PushingDialog : TagLoadDialog {
    using RecordAt = std::function<const TagRecord*(int position)>;
    PushingDialog(RecordingDevice::Shared& device, int tags, std::vector<float>& seen, RecordAt recordAt)
        : device_(device), tags_(tags), seen_(seen), recordAt_(std::move(recordAt)) {}
    void SetRange(int) override {}
    void SetPosition(int position) override {
        if (const TagRecord* added = position > 0 ? recordAt_(position - 1) : nullptr) {
            UpdateEntry entry;
            entry.GroupHandle = added->GroupHandle;
            entry.ItemHandle = added->ItemHandle;
            entry.Value = Variant::FromFloat(static_cast<float>(position));
            entry.Quality = 192;
            PushUpdate(std::move(entry));
        }
        if (position != tags_ - 1)
            return;
        std::lock_guard lock(device_.mutex);
        for (const auto& pass : device_.passes)
            for (const PropertyWrite& w : pass)
                if (w.PropertyId == kPropPresentValue)
                    seen_.push_back(w.Value.u.real);
    }
    void SetStatusText(const std::string&) override {}
    void SetCounterText(const std::string&) override {}
    bool Continue() const override { return true; }
    void RunModal(const std::function<bool()>& done) override {
        while (!done())
            std::this_thread::yield();
    }
    RecordingDevice::Shared& device_;
    int tags_;
    std::vector<float>& seen_;
    RecordAt recordAt_;
};

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override { DrainQueues(); }
    void TearDown() override { DrainQueues(); }

    void WriteDocument(int tags) {
        std::ofstream out(home.file("OPC_Tags.csv"), std::ios::binary);
        out << "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n";
        for (int i = 0; i < tags; ++i)
            out << "\\Sim\\T" << i << ",2," << i << ",T" << i << "\r\n";
    }
    std::unique_ptr<Gateway> Make(bool retry = false, int cancelAfter = -1) {
        GatewayHooks hooks;
        hooks.MakeDevice = [this] { return std::make_unique<RecordingDevice>(device); };
        hooks.MakeOpc = [this] { return std::make_unique<ScriptedOpc>(opc); };
        hooks.MakeTagLoadDialog = [this, cancelAfter](TagLoadMode) -> std::unique_ptr<TagLoadDialog> {
            if (makeDialog)
                return makeDialog();
            return std::make_unique<ScriptedDialog>(cancelAfter);
        };
        hooks.BinaryTextPath = home.file("binary_values.txt");
        hooks.Now = [this] { return now; };
        hooks.RefreshValues = [this] { ++refreshes; };
        hooks.RetryFailedStart = [retry] { return retry; };
        return std::make_unique<Gateway>(std::move(hooks));
    }

    TempHome home;
    RecordingDevice::Shared device;
    ScriptedOpc::Shared opc;
    int64_t now = 1000;
    int refreshes = 0;
    std::function<std::unique_ptr<TagLoadDialog>()> makeDialog;
};

TEST_F(GatewayTest, CreateLoadsTheStartupDocumentAndBindsIt) {
    WriteDocument(3);
    auto gateway = Make();
    gateway->Create();
    EXPECT_EQ(device.starts, 1);
    EXPECT_EQ(device.startRestarts, std::vector<bool>{true});
    EXPECT_TRUE(gateway->TimerRunning());
    EXPECT_EQ(gateway->Database().TagCount(), 3u);
    EXPECT_EQ(opc.loaded.size(), 3u);
    EXPECT_EQ(gateway->Database().UpdatesEnabled(), 1);

    // Before its first value every object shows a fault.
    ASSERT_EQ(device.passes.size(), 1u);
    ASSERT_EQ(device.passes[0].size(), 3u);
    for (const PropertyWrite& w : device.passes[0]) {
        EXPECT_EQ(w.PropertyId, kPropReliability);
        EXPECT_EQ(w.Value.u.enumerated, kReliabilityUnreliableOther);
    }

    const TagRecord* t1 = gateway->Database().FindTag("\\Sim\\T1");
    UpdateEntry entry;
    entry.GroupHandle = t1->GroupHandle;
    entry.ItemHandle = t1->ItemHandle;
    entry.Value = Variant::FromFloat(4.5f);
    entry.Quality = 192;
    PushUpdate(std::move(entry));
    gateway->Tick();
    ASSERT_EQ(device.passes.size(), 2u);
    EXPECT_EQ(device.passes[1].size(), 2u);
    EXPECT_EQ(refreshes, 1); // the first change shows on the next tick
}

// A binary object over an item of texts: a workstation's command goes to the
// item as the text binary_values.txt gives that state, not as a boolean.
TEST_F(GatewayTest, BinaryWriteToATextItemSendsTheMappedText) {
    {
        std::ofstream out(home.file("OPC_Tags.csv"), std::ios::binary);
        out << "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n"
               "\\Sim\\Burner,4,0,Burner\r\n\\Sim\\Valve,4,1,Valve\r\n";
    }
    auto gateway = Make();
    gateway->Create();
    const TagRecord* burner = gateway->Database().FindTag("\\Sim\\Burner");
    UpdateEntry entry;
    entry.GroupHandle = burner->GroupHandle;
    entry.ItemHandle = burner->ItemHandle;
    entry.Value = Variant::FromString("OFF");
    entry.Quality = 192;
    PushUpdate(std::move(entry));
    gateway->Tick();

    for (int32_t instance : {0, 1}) {
        WriteBackEntry write;
        write.DeviceInstance = 1234;
        write.ObjectType = 4;
        write.Instance = instance;
        write.Value.tag = STAVIK_TYPE_ENUMERATED;
        write.Value.u.enumerated = 1;
        PushWriteBack(write);
    }
    gateway->Tick();
    EXPECT_EQ(opc.writtenTexts, std::vector<std::string>{"ON"});
    ASSERT_EQ(opc.written.size(), 1u); // the valve's item gave no text: a boolean
    EXPECT_EQ(opc.written[0].TagName, "\\Sim\\Valve");
}

// The OPC server refuses a value after the write was sent (the library's
// error callback): one error for the tag, the object shows the item's value.
TEST_F(GatewayTest, RefusedOpcWriteIsLoggedOnceAndTheObjectShowsTheItem) {
    std::vector<std::string> errors;
    SetLogSink([&errors](const std::string& line) { errors.push_back(line); });
    WriteDocument(1);
    auto gateway = Make();
    gateway->Create();
    const TagRecord* t0 = gateway->Database().FindTag("\\Sim\\T0");
    UpdateEntry entry;
    entry.GroupHandle = t0->GroupHandle;
    entry.ItemHandle = t0->ItemHandle;
    entry.Value = Variant::FromInt32(12);
    entry.Quality = 192;
    PushUpdate(std::move(entry));
    gateway->Tick();
    device.passes.clear();
    for (int refusal = 0; refusal < 2; ++refusal) {
        PushWriteFailure(t0->ItemHandle);
        gateway->Tick();
    }
    SetLogSink({});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error Writing OPC Item (tag=\\Sim\\T0) : the OPC server refused the value; the object "
                         "shows the item's value");
    ASSERT_EQ(device.passes.size(), 2u);
    ASSERT_EQ(device.passes[0].size(), 2u);
    EXPECT_FLOAT_EQ(device.passes[0][1].Value.u.real, 12.0f);
}

// An item's access rights are asked once it has given a good value; the
// output and value objects of read-only items refuse workstations' writes.
TEST_F(GatewayTest, ObjectsOfReadOnlyItemsRefuseWorkstationWrites) {
    {
        std::ofstream out(home.file("OPC_Tags.csv"), std::ios::binary);
        out << "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n"
               "\\Sim\\Setpoint,2,0,Setpoint\r\n"   // read only: refused
               "\\Sim\\Command,4,0,Command\r\n"     // writable
               "\\Sim\\Level,0,0,Level\r\n"         // read only, but an input
               "\\Sim\\Alarm,5,1,Alarm\r\n"         // read only, bad quality so far
               "\\Sim\\Missing,1,0,Missing\r\n";    // the OPC side cannot say
    }
    opc.items = {{"Setpoint", VT_R8, 1}, {"Command", VT_BOOL, 3}, {"Level", VT_R8, 1}, {"Alarm", VT_BOOL, 1}};
    auto gateway = Make();
    gateway->Create();
    auto push = [&](const char* tag, uint32_t quality) {
        const TagRecord* r = gateway->Database().FindTag(tag);
        UpdateEntry entry;
        entry.GroupHandle = r->GroupHandle;
        entry.ItemHandle = r->ItemHandle;
        entry.Value = Variant::FromInt32(1);
        entry.Quality = quality;
        PushUpdate(std::move(entry));
    };
    gateway->Tick();
    EXPECT_TRUE(opc.accessAsked.empty()) << "nothing asked before a value";

    for (const char* tag : {"\\Sim\\Setpoint", "\\Sim\\Command", "\\Sim\\Level", "\\Sim\\Missing"})
        push(tag, 192);
    push("\\Sim\\Alarm", 0);
    gateway->Tick();
    ASSERT_EQ(device.refused.size(), 1u);
    EXPECT_EQ(device.refused[0], PresentValueKey(1234, 2, 0));
    const TagDatabase& db = gateway->Database();
    EXPECT_EQ(ItemAccessOf(*db.FindTag("\\Sim\\Setpoint")), kTagItemReadOnly);
    EXPECT_EQ(ItemAccessOf(*db.FindTag("\\Sim\\Command")), kTagItemWritable);
    EXPECT_EQ(ItemAccessOf(*db.FindTag("\\Sim\\Missing")), kTagItemAccessAsked);

    // Known access is not asked again, nor at a value what is asked already.
    opc.accessAsked.clear();
    for (const char* tag : {"\\Sim\\Setpoint", "\\Sim\\Command", "\\Sim\\Missing", "\\Sim\\Alarm"})
        push(tag, 192);
    gateway->Tick();
    EXPECT_EQ(opc.accessAsked, std::vector<std::string>{"\\Sim\\Alarm"});
    ASSERT_EQ(device.refused.size(), 2u);
    EXPECT_EQ(device.refused[1], PresentValueKey(1234, 5, 1));

    // What the OPC side could not say yet is asked again after a while.
    opc.accessAsked.clear();
    opc.items.push_back({"Missing", VT_R8, 1});
    for (int tick = 0; tick < PendingItemAccess::kFirstIntervalTicks; ++tick)
        gateway->Tick();
    EXPECT_EQ(opc.accessAsked, std::vector<std::string>{"\\Sim\\Missing"});
    ASSERT_EQ(device.refused.size(), 3u);
    EXPECT_EQ(device.refused[2], PresentValueKey(1234, 1, 0));
}

// A server still on its first connect attempt is no error yet, but its tags
// already show communication-failure.
TEST_F(GatewayTest, ServerOnItsFirstConnectAttemptIsNoErrorButItsObjectsShowCommunicationFailure) {
    std::vector<std::string> errors;
    SetLogSink([&errors](const std::string& line) { errors.push_back(line); });
    WriteDocument(2);
    auto gateway = Make();
    gateway->Create();
    device.passes.clear();
    opc.states = {{"\\Sim", 7, false, "connecting"}};
    opc.stateVersion = 1;
    gateway->Tick();
    SetLogSink({});
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(device.passes.size(), 1u);
    for (const PropertyWrite& w : device.passes[0])
        EXPECT_EQ(w.Value.u.enumerated, kReliabilityCommunicationFailure);
}

// A server that goes down is one error line; its tags show
// communication-failure, their bad values stay off the screen, and values
// that come back make them good again.
TEST_F(GatewayTest, LostServerIsOneLineAndItsObjectsShowCommunicationFailure) {
    std::vector<std::string> errors;
    SetLogSink([&errors](const std::string& line) { errors.push_back(line); });
    WriteDocument(3);
    auto gateway = Make();
    gateway->Create();
    device.passes.clear();
    opc.states = {{"\\Sim", 7, false, "connection lost"}, {"\\Other", -1, true, ""}};
    opc.stateVersion = 1;
    auto queueAll = [&](uint32_t quality) {
        gateway->Database().ForEachTag([&](TagRecord& r) {
            UpdateEntry entry;
            entry.GroupHandle = r.GroupHandle;
            entry.ItemHandle = r.ItemHandle;
            entry.Value = Variant::FromFloat(1.0f);
            entry.Quality = quality;
            PushUpdate(std::move(entry));
        });
    };
    queueAll(0); // the library's bad values of the lost items
    gateway->Tick();
    gateway->Tick();
    SetLogSink({});
    ASSERT_EQ(errors.size(), 1u) << errors.back();
    EXPECT_EQ(errors[0], "OPC Server \\Sim is not connected (connection lost): its 3 tags show communication-failure "
                         "until values arrive");
    ASSERT_GE(device.passes.size(), 2u);
    for (const auto& pass : device.passes)
        for (const PropertyWrite& w : pass)
            EXPECT_EQ(w.Value.u.enumerated, kReliabilityCommunicationFailure);

    opc.states[0].Connected = true;
    opc.stateVersion = 2;
    device.passes.clear();
    queueAll(192);
    gateway->Tick();
    ASSERT_EQ(device.passes.size(), 1u);
    EXPECT_EQ(device.passes[0].size(), 6u);
    EXPECT_EQ(device.passes[0][0].Value.u.enumerated, kReliabilityNoFault);
    EXPECT_EQ(TagStateText(*gateway->Database().FindTag("\\Sim\\T0")), "good");
}

// A refused item's fault is its own: it shows configuration-error when the
// refusal comes in the tick that still sees its server down, and keeps it
// through a later loss and return of the server.
TEST_F(GatewayTest, RefusedItemKeepsConfigurationErrorAcrossItsServersStates) {
    WriteDocument(2);
    auto gateway = Make();
    gateway->Create();
    TagRecord* refused = gateway->Database().FindTag("\\Sim\\T0");
    TagRecord* other = gateway->Database().FindTag("\\Sim\\T1");
    ASSERT_TRUE(refused && other);
    auto queue = [](const TagRecord& r, uint32_t quality) {
        UpdateEntry entry;
        entry.GroupHandle = r.GroupHandle;
        entry.ItemHandle = r.ItemHandle;
        entry.Value = Variant::FromFloat(2.0f);
        entry.Quality = quality;
        PushUpdate(std::move(entry));
    };
    // The Reliability last written to the object of r.
    auto shown = [&](const TagRecord& r) {
        int reliability = -1;
        for (const auto& pass : device.passes)
            for (const PropertyWrite& w : pass)
                if (w.Instance == r.Instance && w.PropertyId == kPropReliability)
                    reliability = static_cast<int>(w.Value.u.enumerated);
        return reliability;
    };
    constexpr uint32_t kConfigErrorQuality = 0x04, kBadQuality = 0;
    struct Step {
        const char* what;
        bool connected;
        std::vector<std::pair<TagRecord*, uint32_t>> values;
        uint8_t refusedShows, otherShows;
    };
    const Step steps[] = {
        {"refusal in the tick that still sees the first attempt", false, {{refused, kConfigErrorQuality}},
         kReliabilityConfigurationError, kReliabilityCommunicationFailure},
        {"the server's return", true, {{other, 192}}, kReliabilityConfigurationError, kReliabilityNoFault},
        {"a loss with its bad values", false, {{refused, kBadQuality}, {other, kBadQuality}},
         kReliabilityConfigurationError, kReliabilityCommunicationFailure},
        {"bad values left from the loss after the return", true, {{refused, kBadQuality}},
         kReliabilityConfigurationError, kReliabilityCommunicationFailure},
        {"values again", true, {{other, 192}}, kReliabilityConfigurationError, kReliabilityNoFault},
    };
    uint64_t version = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        opc.states = {{"\\Sim", 7, step.connected, step.connected ? "" : "connecting"}};
        opc.stateVersion = ++version;
        for (const auto& [record, quality] : step.values)
            queue(*record, quality);
        gateway->Tick();
        EXPECT_EQ(refused->Reliability, step.refusedShows);
        EXPECT_EQ(shown(*refused), step.refusedShows);
        if (step.otherShows != kReliabilityNoFault) {
            EXPECT_EQ(shown(*other), step.otherShows);
        }
        EXPECT_EQ(other->State == kTagStateGood, step.otherShows == kReliabilityNoFault);
    }
}

// A pass over many tags reaches the device in bounded slices (the device's
// change records and the write lists stay small) and loses no value at the
// slice boundaries; the newest value is in the short first slice.
TEST_F(GatewayTest, LargePassReachesTheDeviceInSlicesWithEveryValue) {
    constexpr int kTags = 9000;
    WriteDocument(kTags);
    auto gateway = Make();
    gateway->Create();
    device.passes.clear();
    int32_t newest = -1;
    gateway->Database().ForEachTag([&](TagRecord& r) {
        UpdateEntry entry;
        entry.GroupHandle = r.GroupHandle;
        entry.ItemHandle = r.ItemHandle;
        entry.Value = Variant::FromFloat(static_cast<float>(r.Instance) + 0.5f);
        entry.Quality = 192;
        PushUpdate(std::move(entry));
        newest = r.Instance;
    });
    gateway->Tick();
    ASSERT_GE(device.passes.size(), 3u);
    const std::vector<PropertyWrite>& first = device.passes.front();
    EXPECT_LE(first.size(), 2u * 256u);
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [&](const PropertyWrite& w) {
        return w.PropertyId == kPropPresentValue && w.Instance == newest;
    }));
    std::vector<int> seen(kTags);
    for (const auto& pass : device.passes) {
        EXPECT_LE(pass.size(), 2u * 4096u);
        for (const PropertyWrite& w : pass)
            if (w.PropertyId == kPropPresentValue) {
                ASSERT_TRUE(w.Instance >= 0 && w.Instance < kTags);
                EXPECT_FLOAT_EQ(w.Value.u.real, static_cast<float>(w.Instance) + 0.5f);
                ++seen[static_cast<size_t>(w.Instance)];
            }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kTags);
    EXPECT_EQ(TagStateText(*gateway->Database().FindTag("\\Sim\\T8999")), "good");
}

TEST_F(GatewayTest, StartGatewayRestartsEverything) {
    WriteDocument(2);
    auto gateway = Make();
    gateway->Create();
    gateway->StartGateway(false);
    EXPECT_EQ(opc.removeAll, 1);
    EXPECT_EQ(device.stops, 1);
    EXPECT_EQ(device.startRestarts, (std::vector<bool>{true, false}));
    EXPECT_EQ(gateway->Database().TagCount(), 2u);
    EXPECT_EQ(opc.loaded.size(), 4u);
    EXPECT_TRUE(gateway->TimerRunning());
}

// Values of the items loaded so far reach their objects before the load
// ends, none is lost, and an object out of service takes none.
TEST_F(GatewayTest, ValuesReachTheirObjectsWhileTheLoadGoesOn) {
    constexpr int kTags = 3 * kRecordsBetweenPasses;
    WriteDocument(kTags);
    device.outOfService = {102}; // \\Sim\\T102, position 5 in name order
    std::vector<float> seenBeforeEnd;
    std::unique_ptr<Gateway> gateway;
    makeDialog = [&] {
        return std::make_unique<PushingDialog>(device, kTags, seenBeforeEnd, [&](int position) {
            return gateway->Database().TagsInOrder()[static_cast<size_t>(position)];
        });
    };
    gateway = Make();
    gateway->Create();
    // Two passes ran on the worker: the values of positions 0 .. 2 * kRecordsBetweenPasses - 2, but
    // the one out of service.
    EXPECT_EQ(seenBeforeEnd.size(), static_cast<size_t>(2 * kRecordsBetweenPasses - 2));
    EXPECT_NE(std::find(seenBeforeEnd.begin(), seenBeforeEnd.end(), 1.0f), seenBeforeEnd.end());

    gateway->Tick(); // what came after the worker's last pass
    const std::vector<TagRecord*> records = gateway->Database().TagsInOrder();
    for (int p = 0; p + 1 < kTags; ++p)
        EXPECT_FLOAT_EQ(records[static_cast<size_t>(p)]->ValueAsReal(), static_cast<float>(p + 1)) << p;
    ASSERT_EQ(records[5]->Instance, 102);
    EXPECT_TRUE(records[5]->Flags & kTagOutOfService);
    std::lock_guard lock(device.mutex);
    for (const auto& pass : device.passes)
        for (const PropertyWrite& w : pass)
            EXPECT_FALSE(w.Instance == 102 && w.PropertyId == kPropPresentValue);
}

// Automatic creation too: the values of the items added so far reach their
// new objects before it ends, never before those objects were created (an
// item without a type shifts the creation batches off the passes).
TEST_F(GatewayTest, AutoCreationLetsValuesFlowAsItAddsItems) {
    constexpr int kItems = 3 * kRecordsBetweenPasses, kUntyped = 100;
    for (int i = 0; i < kItems; ++i)
        opc.items.push_back({"I" + std::to_string(i), i == kUntyped ? VARTYPE(VT_EMPTY) : VARTYPE(VT_R4), 2});
    std::vector<float> seenBeforeEnd;
    std::unique_ptr<Gateway> gateway;
    const auto tagOf = [&](int i) { return gateway->Database().FindTag("\\Sim\\I" + std::to_string(i)); };
    makeDialog = [&] { return std::make_unique<PushingDialog>(device, kItems, seenBeforeEnd, tagOf); };
    gateway = Make();
    gateway->Create();
    AutoCreateSettings settings;
    settings.ServerName = "Sim";
    gateway->RunAutoCreate(settings);
    // Two passes before the last item: positions 0 .. 2 * kRecordsBetweenPasses - 2 but the untyped one.
    EXPECT_EQ(seenBeforeEnd.size(), static_cast<size_t>(2 * kRecordsBetweenPasses - 2));
    EXPECT_EQ(device.valuesAheadOfObjects, 0);
    gateway->Tick();
    for (int i = 0; i + 1 < kItems; ++i) {
        if (i == kUntyped)
            continue;
        ASSERT_NE(tagOf(i), nullptr);
        EXPECT_FLOAT_EQ(tagOf(i)->ValueAsReal(), static_cast<float>(i + 1)) << i;
    }
}

TEST_F(GatewayTest, CancelledLoadMarksTheRestAsErrors) {
    WriteDocument(10);
    auto gateway = Make(false, /*cancel after item*/ 3);
    gateway->Create();
    EXPECT_EQ(opc.loaded.size(), 3u);
    int errors = 0;
    gateway->Database().ForEachTag([&](const TagRecord& r) { errors += r.State == kTagStateError; });
    EXPECT_EQ(errors, 7);
    EXPECT_TRUE(gateway->TimerRunning());
}

TEST_F(GatewayTest, FailedStartIsRetriedEvery30SecondsOnlyAsService) {
    device.startResult = -1;
    for (bool asService : {false, true}) {
        SCOPED_TRACE(asService);
        device.starts = 0;
        now = 1000;
        auto gateway = Make(asService);
        gateway->Create();
        now = 1030;
        gateway->Tick();
        EXPECT_EQ(device.starts, 1);
        now = 1031;
        gateway->Tick();
        EXPECT_EQ(device.starts, asService ? 2 : 1);
        now = 1050;
        gateway->Tick();
        EXPECT_EQ(device.starts, asService ? 2 : 1);
        now = 1062;
        gateway->Tick();
        EXPECT_EQ(device.starts, asService ? 3 : 1);
    }
}

TEST_F(GatewayTest, ObjectsSavedWhenChangedAndDue) {
    auto gateway = Make();
    now = 10; // the first save is due at once: the last save time starts at 0
    gateway->Create();
    gateway->Tick();
    EXPECT_EQ(device.saves, 0);
    device.changed = true;
    now = 31;
    gateway->Tick();
    EXPECT_EQ(device.saves, 1);
    device.changed = true;
    now = 61;
    gateway->Tick();
    EXPECT_EQ(device.saves, 1);
    now = 62;
    gateway->Tick();
    EXPECT_EQ(device.saves, 2);
}

TEST_F(GatewayTest, ValueColumnRewrittenOncePer11Ticks) {
    WriteDocument(1);
    auto gateway = Make();
    gateway->Create();
    const TagRecord* t0 = gateway->Database().FindTag("\\Sim\\T0");
    for (int tick = 0; tick < 22; ++tick) {
        UpdateEntry entry;
        entry.GroupHandle = t0->GroupHandle;
        entry.ItemHandle = t0->ItemHandle;
        entry.Value = Variant::FromInt32(tick);
        entry.Quality = 192;
        PushUpdate(std::move(entry));
        gateway->Tick();
    }
    EXPECT_EQ(device.passes.size(), 23u); // the start's fault pass and one per tick
    EXPECT_EQ(refreshes, 2);
}

TEST_F(GatewayTest, CloseSavesObjectsAndStops) {
    WriteDocument(1);
    auto gateway = Make();
    gateway->Create();
    gateway->Close();
    EXPECT_EQ(device.saves, 1);
    EXPECT_EQ(device.stops, 1);
    EXPECT_EQ(opc.removeAll, 1);
    EXPECT_EQ(gateway->Database().TagCount(), 0u);
    EXPECT_TRUE(gateway->Database().DocumentPath().empty());
}

TEST_F(GatewayTest, AutoCreateMarksModifiedAndBinds) {
    opc.items = {{"A", VT_R4, 2}, {"B", VT_BOOL, 0}};
    auto gateway = Make();
    gateway->Create();
    AutoCreateSettings settings;
    settings.ServerName = "Sim";
    gateway->RunAutoCreate(settings);
    EXPECT_EQ(gateway->Database().Modified(), 1);
    EXPECT_EQ(gateway->Database().TagCount(), 2u);
    EXPECT_NE(gateway->Database().FindByProperty(PresentValueKey(1234, 1, 0)), nullptr);
    EXPECT_NE(gateway->Database().FindByProperty(PresentValueKey(1234, 3, 0)), nullptr);
}

} // namespace
