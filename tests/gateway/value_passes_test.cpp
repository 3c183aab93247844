/*
 * Checks the two passes that carry values between OPC items and BACnet objects, without a running
 * device or OPC server. A test binds tags, queues entries, runs one pass and then looks at what
 * the pass handed to its callbacks. ProcessOpcUpdates turns queued item values into property
 * writes, and ProcessBacnetWrites turns queued object writes into OPC writes and, when given a
 * property writer, into property writes that restore an object. The callbacks and the log sink
 * collect into vectors of the fixture, while the tag records keep their state from one pass to the
 * next. The queues are shared by the tests of the process, so they are drained before and after
 * each one.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/gateway/value_passes.h"
#include "engine/gateway_queues.h"
#include "gateway_fixture.h"
#include "platform/log.h"

namespace {

constexpr int32_t kDevice = 1234;
constexpr int32_t kGroup = 7;

// Holds a tag database in a temporary home, helpers that fill the queues, and the vectors in which
// the callbacks record. None of the vectors is emptied by a pass, so a test that runs several
// passes clears passes itself or counts on from the earlier ones.
class ValuePassTest : public ::testing::Test {
protected:
    void SetUp() override {
        DrainQueues();
        db = std::make_unique<TagDatabase>(home.file("binary_values.txt"));
        TagDatabaseHooks hooks;
        // Accepts every insertion without touching a BACnet stack, so that AddTag can succeed
        // here.
        hooks.InsertObjects = [](char**, int32_t*, int) { return 0; };
        db->SetHooks(hooks);
        db->SetDeviceInstance(kDevice);
        SetLogSink([this](const std::string& line) { errors.push_back(line); });
    }
    void TearDown() override {
        // The sink holds this and appends to errors, so it is removed before the fixture's members
        // are destroyed.
        SetLogSink({});
        DrainQueues();
    }
    // The error lines that mention text.
    std::vector<std::string> ErrorsWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : errors)
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

    // A bound tag of the given object type; its item handle is 10 + instance.
    void AddBound(const std::string& name, int32_t type, int32_t instance) {
        // An ASSERT in a helper returns only from the helper. The test goes on after a failure
        // here, though it is reported as failed.
        TagRecord record;
        record.TagName = name;
        record.ObjectName = name;
        record.ObjectType = type;
        record.Instance = instance;
        ASSERT_EQ(db->AddTag(record), 0);
        // The handles are set on the stored record, not on the local one that was passed to
        // AddTag. Both must be in place before BindTagHandles, since updates find their tag by
        // group and item handle.
        TagRecord* stored = db->FindTag(name);
        stored->GroupHandle = kGroup;
        stored->ItemHandle = 10 + instance;
        ASSERT_EQ(db->BindTagHandles(*stored), 0);
    }
    // The default quality 192 is OPC good. An item handle that no tag is bound to can be queued
    // too, which is how the tests produce an entry without a tag.
    static void Queue(int32_t item, Variant value, uint32_t quality = 192) {
        UpdateEntry entry;
        entry.GroupHandle = kGroup;
        entry.ItemHandle = item;
        entry.Value = std::move(value);
        entry.Quality = quality;
        PushUpdate(std::move(entry));
    }
    // Each call of the writer adds one element to passes, even when the list of writes is empty.
    // The result is not a number of values: a pass that takes updates for two tags still returns
    // 1, and 0 means that updates are disabled or that an entry without a tag ended the pass.
    int RunUpdates() {
        return ProcessOpcUpdates(*db, [this](const std::vector<PropertyWrite>& writes) {
            passes.push_back(writes);
            return 0;
        });
    }
    // PropertyId keeps its default, which the pass handles as a value for the item; Out_Of_Service
    // entries set it explicitly. A status other than 0 marks a write that must not be sent on to
    // OPC.
    static void QueueWrite(int32_t type, int32_t instance, float real, int32_t status = 0) {
        WriteBackEntry entry;
        entry.DeviceInstance = kDevice;
        entry.ObjectType = type;
        entry.Instance = instance;
        entry.Value.tag = STAVIK_TYPE_REAL;
        entry.Value.u.real = real;
        entry.Status = status;
        PushWriteBack(entry);
    }
    // Stores a copy of the record as it was when the pass sent it, so later changes to the tag do
    // not alter what the test compares.
    OpcTagWriter RecordOpcWrites() {
        return [this](TagRecord& record) {
            opcWrites.push_back(record);
            return 0;
        };
    }
    // No property writer is given here, so this form cannot show what a pass would write back to
    // the objects.
    int RunWrites() { return ProcessBacnetWrites(*db, RecordOpcWrites()); }
    // The same, with the values the pass gives the objects in passes.
    int RunWritesShowingObjects() {
        return ProcessBacnetWrites(*db, RecordOpcWrites(), [this](const std::vector<PropertyWrite>& writes) {
            passes.push_back(writes);
            return 0;
        });
    }

    // Declared before db so that it is destroyed after it: the database works with a file inside
    // this home.
    TempHome home;
    std::unique_ptr<TagDatabase> db;
    std::vector<std::vector<PropertyWrite>> passes;
    std::vector<TagRecord> opcWrites;
    std::vector<std::string> errors;
};

// One row of the conversion table. The last two fields have defaults, so a row names them only
// when it expects something else; presentValue is not looked at unless good is set.
struct ConversionCase {
    const char* what;
    int32_t objectType;
    Variant value;
    uint32_t quality;
    bool good;         // reliability 0 and a present value written
    float presentValue; // REAL for analog, 0/1 for binary
    const char* error;  // the error logged after "Error Updating OPC Item (tag=<name>) : ", or none
    uint32_t reliability = 7; // shown when not good
    bool overridden = false;
};

TEST_F(ValuePassTest, ConvertsByObjectTypeAndQuality) {
    // The top two bits of an OPC quality give its class: 192 (0xC0) and 216 (0xD8) are both good,
    // 0x18 is bad and 0x56 is uncertain. The two lowest bits of 0x56 are 10, the high limit, which
    // becomes reliability 2. Good quality alone is not enough, as text outside the map still gives
    // reliability 7.
    const ConversionCase cases[] = {
        {"analog VT_I2 good", 2, Variant::FromInt32(17), 192, true, 17.0f, nullptr},
        {"analog quality 216 (local override) is good", 2, Variant::FromInt32(17), 216, true, 17.0f, nullptr, 0, true},
        {"analog bad, communication failure", 0, Variant::FromInt32(17), 0x18, false, 0,
         "Unable to convert to real value", 12},
        {"analog bad, configuration error", 0, Variant::FromInt32(17), 0x04, false, 0,
         "Unable to convert to real value", 10},
        {"analog uncertain, high limit", 0, Variant::FromInt32(17), 0x56, false, 0, "Unable to convert to real value",
         2},
        {"binary bad, sensor failure", 3, Variant::FromBool(true), 0x10, false, 0, nullptr, 1},
        {"analog text TRUE through the map", 0, Variant::FromString("TRUE"), 192, true, 1.0f, nullptr},
        {"analog unmapped text", 1, Variant::FromString("maybe"), 192, false, 0, "Unable to map binary text - maybe"},
        {"binary text ON", 4, Variant::FromString("ON"), 192, true, 1, nullptr},
        {"binary lower-case on is not mapped", 3, Variant::FromString("on"), 192, false, 0,
         "Unable to map binary text - on"},
        {"binary double 0.0", 5, Variant::FromDouble(0.0), 192, true, 0, nullptr},
        {"binary double 2.5 is active", 5, Variant::FromDouble(2.5), 192, true, 1, nullptr},
        {"binary bad quality", 3, Variant::FromBool(true), 0, false, 0, nullptr},
    };
    int32_t instance = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own tag, so no state is carried from one row to the next. Instance 3,
        // for example, becomes \Sim\Item3 with item handle 13.
        AddBound(std::string("\\Sim\\Item") + std::to_string(instance), c.objectType, instance);
        Queue(10 + instance, c.value, c.quality);
        passes.clear();
        ASSERT_EQ(RunUpdates(), 1);
        ASSERT_EQ(passes.size(), 1u);
        const auto& writes = passes[0];
        const TagRecord* record = db->FindTag(std::string("\\Sim\\Item") + std::to_string(instance));
        // A good value gives Reliability and Present_Value, an overridden one Status_Flags as
        // well. Anything else gives Reliability alone, so the object keeps its last present value.
        ASSERT_EQ(writes.size(), c.good ? (c.overridden ? 3u : 2u) : 1u);
        if (c.overridden) {
            EXPECT_EQ(writes[2].PropertyId, kPropStatusFlags);
            // BACnet numbers the flags from the top of the byte: in-alarm is 0x80, fault 0x40 and
            // overridden 0x20.
            EXPECT_EQ(writes[2].Value.u.bits.bytes[0], 0x20); // overridden only
        }
        EXPECT_EQ(writes[0].PropertyId, kPropReliability);
        EXPECT_EQ(writes[0].Value.tag, static_cast<uint32_t>(STAVIK_TYPE_ENUMERATED));
        EXPECT_EQ(writes[0].Value.u.enumerated, c.good ? 0u : c.reliability);
        EXPECT_EQ((record->Flags & kTagOverridden) != 0, c.overridden);
        EXPECT_EQ(writes[0].DeviceInstance, kDevice);
        EXPECT_EQ(writes[0].ObjectType, c.objectType);
        EXPECT_EQ(writes[0].Instance, instance);
        EXPECT_EQ(record->State, c.good ? kTagStateGood : kTagStateError);
        const std::string prefix = "Error Updating OPC Item (tag=" + record->TagName + ") : ";
        // Errors of earlier rows are still in the list, so they are filtered by tag. The closing
        // parenthesis belongs to the search text, as Item1 would otherwise also match Item10 to
        // Item12.
        const auto logged = ErrorsWith("(tag=" + record->TagName + ")");
        if (c.error) {
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_NE(logged[0].find(prefix + c.error), std::string::npos) << logged[0];
        } else {
            // The message is evaluated only when the check fails, and then logged has a first
            // element.
            EXPECT_TRUE(logged.empty()) << logged[0];
        }
        if (c.good) {
            EXPECT_EQ(writes[1].PropertyId, kPropPresentValue);
            if (IsAnalogType(c.objectType)) {
                EXPECT_EQ(writes[1].Value.tag, static_cast<uint32_t>(STAVIK_TYPE_REAL));
                EXPECT_FLOAT_EQ(writes[1].Value.u.real, c.presentValue);
            } else {
                EXPECT_EQ(writes[1].Value.tag, static_cast<uint32_t>(STAVIK_TYPE_ENUMERATED));
                EXPECT_EQ(writes[1].Value.u.enumerated, static_cast<uint32_t>(c.presentValue));
            }
        }
        ++instance;
    }
}

// Only the gateway writes Reliability: a good value after a good one that
// the object shows changes only Present_Value.
TEST_F(ValuePassTest, AGoodValueAfterAShownGoodOneWritesOnlyThePresentValue) {
    AddBound("\\Sim\\A", 2, 1);
    // Returns the property ids written since the last call, in order, and empties passes, so each
    // step sees only its own writes.
    const auto properties = [this] {
        std::vector<int32_t> ids;
        for (const auto& pass : passes)
            for (const PropertyWrite& w : pass)
                ids.push_back(w.PropertyId);
        passes.clear();
        return ids;
    };
    const std::vector<int32_t> state = {kPropReliability, kPropPresentValue}, value = {kPropPresentValue};
    struct Step {
        uint32_t quality;
        std::vector<int32_t> written;
    };
    // The first good value writes both properties because the object has not shown a good state
    // yet. The bad one writes Reliability alone, and the good one after it must write both again.
    const Step steps[] = {{192, state}, {192, value}, {0, {kPropReliability}}, {192, state}, {192, value}};
    float number = 0.0f;
    for (const Step& step : steps) {
        SCOPED_TRACE(number);
        Queue(11, Variant::FromFloat(number += 1.0f), step.quality);
        ASSERT_EQ(RunUpdates(), 1);
        EXPECT_EQ(properties(), step.written);
    }
    // Bad, then good while out of service; back in service the object shows
    // the state, and the next value changes only itself.
    WriteBackEntry service;
    service.DeviceInstance = kDevice;
    service.ObjectType = 2;
    service.Instance = 1;
    service.PropertyId = kPropOutOfService;
    service.Value.tag = STAVIK_TYPE_BOOLEAN;
    service.Value.u.boolean = 1;
    PushWriteBack(service);
    ASSERT_EQ(RunWrites(), 1);
    for (uint32_t quality : {0u, 192u}) {
        Queue(11, Variant::FromFloat(number += 1.0f), quality);
        ASSERT_EQ(RunUpdates(), 1);
    }
    // Neither the bad nor the good value reached the object. The pass has to remember that the
    // state was not shown, or the return to service would leave out Reliability.
    EXPECT_TRUE(properties().empty());
    service.Value.u.boolean = 0;
    PushWriteBack(service);
    ASSERT_EQ(RunWritesShowingObjects(), 1);
    EXPECT_EQ(properties(), state);
    Queue(11, Variant::FromFloat(number += 1.0f));
    ASSERT_EQ(RunUpdates(), 1);
    EXPECT_EQ(properties(), value);
}

// A tag that keeps its bad value shows the message once on the screen; the
// log keeps every repetition.  A good value arms the message again.
TEST_F(ValuePassTest, RepeatedFaultOfATagIsShownOnce) {
    AddBound("\\Sim\\A", 0, 1);
    AddBound("\\Sim\\B", 3, 2);
    // The two tags fail for different reasons: A has bad quality, while B has good quality but
    // text that the map does not know.
    for (int pass = 0; pass < 3; ++pass) {
        Queue(11, Variant::FromInt32(pass), 0);
        Queue(12, Variant::FromString("maybe"));
        ASSERT_EQ(RunUpdates(), 1);
    }
    EXPECT_EQ(ErrorsWith("(tag=\\Sim\\A) : Unable to convert to real value").size(), 1u);
    EXPECT_EQ(ErrorsWith("(tag=\\Sim\\B) : Unable to map binary text - maybe").size(), 1u);
    // This good value ends A's fault, so the next bad one is reported anew and the count goes from
    // 1 to 2.
    Queue(11, Variant::FromInt32(4));
    ASSERT_EQ(RunUpdates(), 1);
    Queue(11, Variant::FromInt32(5), 0);
    ASSERT_EQ(RunUpdates(), 1);
    EXPECT_EQ(ErrorsWith("(tag=\\Sim\\A) : Unable to convert to real value").size(), 2u);
}

// Out of service the object belongs to the workstation: OPC values are kept
// in the tag, not written; back in service the newest one is.
TEST_F(ValuePassTest, OutOfServiceDecouplesTheObjectFromItsItem) {
    AddBound("\\Sim\\AI1", 0, 1);
    auto outOfService = [](bool on) {
        WriteBackEntry entry;
        entry.DeviceInstance = kDevice;
        entry.ObjectType = 0;
        entry.Instance = 1;
        entry.PropertyId = kPropOutOfService;
        entry.Value.tag = STAVIK_TYPE_BOOLEAN;
        entry.Value.u.boolean = on ? 1 : 0;
        PushWriteBack(entry);
    };
    outOfService(true);
    // This value is taken in the same pass as the switch to out of service, and it must not be
    // sent to the item.
    QueueWrite(0, 1, 12.5f); // the workstation's simulated value
    ASSERT_EQ(RunWrites(), 1);
    EXPECT_TRUE(opcWrites.empty());
    Queue(11, Variant::FromFloat(42.4f));
    Queue(11, Variant::FromFloat(45.2f));
    ASSERT_EQ(RunUpdates(), 1);
    // The writer is called although there is nothing to write, so passes has one element and that
    // element is empty.
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_TRUE(passes[0].empty()) << "neither Present_Value nor Reliability while out of service";

    passes.clear();
    outOfService(false);
    ASSERT_EQ(RunWritesShowingObjects(), 1);
    ASSERT_EQ(passes.size(), 1u);
    // Both properties come from the tag, not from a new update: Reliability 0 first, then 45.2,
    // the newer of the two values received while out of service.
    ASSERT_EQ(passes[0].size(), 2u);
    EXPECT_EQ(passes[0][0].Value.u.enumerated, 0u);
    EXPECT_EQ(passes[0][1].PropertyId, kPropPresentValue);
    EXPECT_FLOAT_EQ(passes[0][1].Value.u.real, 45.2f);

    // Out and back within one pass: the workstation's value does not stay.
    passes.clear();
    outOfService(true);
    QueueWrite(0, 1, 99.0f);
    outOfService(false);
    ASSERT_EQ(RunWritesShowingObjects(), 1);
    EXPECT_TRUE(opcWrites.empty());
    ASSERT_EQ(passes.size(), 1u);
    ASSERT_EQ(passes[0].size(), 2u);
    // No update was queued since the last check, so 45.2 can only come from the value kept in the
    // tag.
    EXPECT_FLOAT_EQ(passes[0][1].Value.u.real, 45.2f);
}

// Values the device does not take are logged once per tag, not dropped unseen.
TEST_F(ValuePassTest, RefusedPropertyValuesAreLoggedOncePerTag) {
    AddBound("\\Sim\\A", 0, 1);
    auto refusing = [this](const std::vector<PropertyWrite>& writes) {
        for (const PropertyWrite& w : writes)
            w.Error = (2u << 16) | 31u; // object, unknown-object
        passes.push_back(writes);
        return -1;
    };
    for (int pass = 0; pass < 2; ++pass) {
        Queue(11, Variant::FromFloat(1.0f + static_cast<float>(pass)));
        // A refusal by the device does not change the result of the pass, which is still 1.
        ASSERT_EQ(ProcessOpcUpdates(*db, refusing), 1);
    }
    const auto logged = ErrorsWith("(tag=\\Sim\\A) : the BACnet device refused property");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("analog input 1 (error class 2, code 31)"), std::string::npos) << logged[0];
}

// A workstation's value that cannot reach the item: logged once per tag and
// cause, and the object shows the item's value again.
TEST_F(ValuePassTest, WriteThatCannotBeSentShowsTheItemsValueAgain) {
    AddBound("\\Sim\\AO1", 1, 1);
    // Gives the tag a value from its item first; this is what the object must return to after the
    // failed writes.
    Queue(11, Variant::FromFloat(21.0f));
    ASSERT_EQ(RunUpdates(), 1);
    passes.clear();
    const PropertyWriter writer = [this](const std::vector<PropertyWrite>& writes) {
        passes.push_back(writes);
        return 0;
    };
    for (float written : {70000.0f, -1.0f}) {
        QueueWrite(1, 1, written);
        // The OPC writer fails each time, yet the pass returns 1 and calls the property writer to
        // restore the object. Two failures with one cause leave a single line in the log.
        ASSERT_EQ(ProcessBacnetWrites(*db, [](TagRecord&) { return -1; }, writer), 1);
    }
    EXPECT_EQ(ErrorsWith("Error Writing OPC Item (tag=\\Sim\\AO1) : the value could not be sent").size(), 1u);
    ASSERT_EQ(passes.size(), 2u);
    ASSERT_EQ(passes[1].size(), 2u);
    EXPECT_EQ(passes[1][0].Value.u.enumerated, 0u);
    EXPECT_FLOAT_EQ(passes[1][1].Value.u.real, 21.0f);
    // The record goes back to 21.0 as well, so the tag and its object agree again.
    EXPECT_FLOAT_EQ(db->FindTag("\\Sim\\AO1")->ValueAsReal(), 21.0f);
}

TEST_F(ValuePassTest, NewestValueWinsAndDisabledUpdatesWait) {
    AddBound("\\Sim\\A", 2, 1);
    AddBound("\\Sim\\B", 2, 2);
    db->SetUpdatesEnabled(0);
    Queue(11, Variant::FromFloat(1.0f));
    Queue(12, Variant::FromFloat(7.0f));
    Queue(11, Variant::FromFloat(2.0f));
    // Disabled updates return 0 and take nothing, so the three entries stay queued in their order.
    EXPECT_EQ(RunUpdates(), 0);
    EXPECT_EQ(UpdateQueueSize(), 3u);
    db->SetUpdatesEnabled(1);
    ASSERT_EQ(RunUpdates(), 1);
    ASSERT_EQ(passes.size(), 1u);
    // Three entries for two tags give four writes, Reliability and Present_Value for each. The
    // pass starts at the newest entry: it takes 2.0 for A, then 7.0 for B, and passes over the
    // older 1.0 for A.
    ASSERT_EQ(passes[0].size(), 4u); // the older value of A is not written over the newer one
    EXPECT_FLOAT_EQ(passes[0][1].Value.u.real, 2.0f);
    EXPECT_FLOAT_EQ(passes[0][3].Value.u.real, 7.0f);
    EXPECT_FLOAT_EQ(db->FindTag("\\Sim\\A")->ValueAsReal(), 2.0f);
    EXPECT_EQ(UpdateQueueSize(), 0u);
}

// The pass ends at an entry of no tag; the values stored before it still
// reach their objects (the records never show what the objects do not).
TEST_F(ValuePassTest, EntryWithoutTagEndsThePassAfterWritingTheValuesSoFar) {
    AddBound("\\Sim\\A", 2, 1);
    AddBound("\\Sim\\B", 2, 2);
    Queue(12, Variant::FromFloat(8.0f)); // after the entry of no tag: stays queued
    Queue(99, Variant::FromFloat(5.0f)); // no tag
    Queue(11, Variant::FromFloat(3.0f));
    // Starting from the newest entry, the pass stores 3.0 for A and then stops at item 99. It
    // returns 0 although A's values were written, so 0 does not mean that nothing happened.
    EXPECT_EQ(RunUpdates(), 0);
    ASSERT_EQ(passes.size(), 1u);
    ASSERT_EQ(passes[0].size(), 2u);
    EXPECT_EQ(passes[0][1].Instance, 1);
    EXPECT_FLOAT_EQ(passes[0][1].Value.u.real, 3.0f);
    EXPECT_FLOAT_EQ(db->FindTag("\\Sim\\A")->ValueAsReal(), 3.0f);
    EXPECT_EQ(db->FindTag("\\Sim\\B")->State, kTagStateWaiting);
    // The entry of item 99 is used up and only B's is left, so the next pass can go on instead of
    // stopping at the same entry.
    EXPECT_EQ(UpdateQueueSize(), 1u);
    EXPECT_EQ(ErrorsWith("Unable to Update OPC Item - Unable to find Group Handle (hGroup=7,hItem=99)").size(), 1u);
    EXPECT_EQ(RunUpdates(), 1);
    EXPECT_FLOAT_EQ(db->FindTag("\\Sim\\B")->ValueAsReal(), 8.0f);

    UpdateEntry unknownGroup;
    unknownGroup.GroupHandle = 55;
    unknownGroup.ItemHandle = 3;
    PushUpdate(std::move(unknownGroup));
    // A group that no tag belongs to ends the pass in the same way, but is logged with a different
    // message than an unknown item in a known group.
    EXPECT_EQ(RunUpdates(), 0);
    EXPECT_EQ(ErrorsWith("Unable to Update OPC Item - Invalid Group Handle (hGroup=55,hItem=3)").size(), 1u);
}

TEST_F(ValuePassTest, WritesReachOpcNewestFirst) {
    AddBound("\\Sim\\AV3", 2, 3);
    AddBound("\\Sim\\AV4", 2, 4);
    QueueWrite(2, 3, 55.5f);
    QueueWrite(2, 4, 10.0f);
    // This is the newest entry and so the first one taken. Unlike in the update pass, a missing
    // tag does not end the pass, and both other writes still go out.
    QueueWrite(2, 99, 1.0f); // no tag: dropped
    ASSERT_EQ(RunWrites(), 1);
    ASSERT_EQ(opcWrites.size(), 2u);
    EXPECT_EQ(opcWrites[0].TagName, "\\Sim\\AV4");
    EXPECT_EQ(opcWrites[1].TagName, "\\Sim\\AV3");
    EXPECT_FLOAT_EQ(opcWrites[1].ValueAsReal(), 55.5f);
    EXPECT_EQ(db->FindTag("\\Sim\\AV3")->State, kTagStateWaiting) << "the item has not confirmed the value";
    // The pass before emptied the queue, and with nothing to take the result is 0.
    EXPECT_EQ(RunWrites(), 0);
}

TEST_F(ValuePassTest, BinaryWriteAndRefusedWrite) {
    AddBound("\\Sim\\BO2", 4, 2);
    WriteBackEntry active;
    active.DeviceInstance = kDevice;
    active.ObjectType = 4;
    active.Instance = 2;
    active.Value.tag = STAVIK_TYPE_ENUMERATED;
    active.Value.u.enumerated = 1;
    PushWriteBack(active);
    ASSERT_EQ(RunWrites(), 1);
    ASSERT_EQ(opcWrites.size(), 1u);
    EXPECT_EQ(opcWrites[0].ValueAsEnumerated(), 1u);

    // The value comes as REAL for a binary object, and status 3 marks the write as refused. The
    // pass counts as done, but the status becomes the state of the tag.
    QueueWrite(4, 2, 0.0f, /*status*/ 3);
    ASSERT_EQ(RunWrites(), 1);
    EXPECT_EQ(opcWrites.size(), 1u); // nothing sent
    EXPECT_EQ(db->FindTag("\\Sim\\BO2")->State, 3);
    // The tag reads 0 here after the 1 of the first write, even though nothing was sent to the
    // item.
    EXPECT_EQ(db->FindTag("\\Sim\\BO2")->ValueAsEnumerated(), 0u);
}

TEST_F(ValuePassTest, WritesWaitWhileRecordsAreBeingAdded) {
    AddBound("\\Sim\\AV3", 2, 3);
    // The same switch that holds back updates also holds back the writes to OPC. The entry stays
    // queued and is sent once updates are enabled again.
    db->SetUpdatesEnabled(0);
    QueueWrite(2, 3, 1.5f);
    EXPECT_EQ(RunWrites(), 0);
    EXPECT_EQ(WriteBackQueueSize(), 1u);
    db->SetUpdatesEnabled(1);
    EXPECT_EQ(RunWrites(), 1);
    ASSERT_EQ(opcWrites.size(), 1u);
}

} // namespace
