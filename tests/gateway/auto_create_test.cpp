/*
 * Runs automatic tag creation against a scripted OPC server and a tag database in a temporary
 * home. A test fills the item list in opcState, Run hands it to AutoCreateTags, and the outcome is
 * read from the report, the database, the progress fields and the batch sizes that the insert hook
 * recorded. Database and recordings last for the whole test, so a test that runs twice or adds
 * tags first clears the recordings in between. The last test leaves the run out and checks the
 * mapping rules and their registry form.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "engine/gateway/auto_create.h"
#include "engine/message_box.h"
#include "gateway_fixture.h"
#include "platform/log.h"

namespace {

// Keeps the latest value of each progress call. Cancelling takes two steps: SetPosition raises the
// flag once cancelAt is reached, and Continue reports it when the run next asks. A negative
// cancelAt never cancels, and the flag is not reset between runs.
struct CountingProgress : TagLoadProgress {
    void SetRange(int upper) override { range = upper; }
    void SetPosition(int position) override {
        this->position = position;
        if (cancelAt >= 0 && position >= cancelAt)
            cancelled = true;
    }
    void SetStatusText(const std::string& text) override { status = text; }
    void SetCounterText(const std::string& text) override { counter = text; }
    bool Continue() const override { return !cancelled; }
    int range = -1, position = -1, cancelAt = -1;
    bool cancelled = false;
    std::string status, counter;
};

class AutoCreateTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<TagDatabase>(home.file("binary_values.txt"));
        TagDatabaseHooks hooks;
        // Stands in for the device: records the size of each batch and answers 0 for success. The
        // first text is kept only for a batch that has one, as texts[0] may not be read otherwise.
        hooks.InsertObjects = [this](char** texts, int32_t*, int count) {
            inserts.push_back(count);
            if (count > 0)
                firstText.push_back(texts[0]);
            return 0;
        };
        db->SetHooks(hooks);
        db->SetDeviceInstance(1234);
    }
    // Each run gets a new ScriptedOpc over the same shared state, so what the run loaded can still
    // be read from opcState afterwards.
    AutoCreateReport Run(const AutoCreateSettings& settings) {
        ScriptedOpc opc(opcState);
        return AutoCreateTags(settings, *db, opc, progress);
    }
    AutoCreateSettings Settings() {
        AutoCreateSettings s;
        s.ServerName = "Sim";
        return s;
    }
    // A missing tag is a non-fatal failure, since a gtest ASSERT cannot be used in a function that
    // returns a value. The blank record lets the caller's comparisons go on without a null
    // reference.
    const TagRecord& Tag(const std::string& item) {
        const TagRecord* record = db->FindTag("\\Sim\\" + item);
        EXPECT_NE(record, nullptr) << item;
        static TagRecord none;
        return record ? *record : none;
    }

    // Declared before the database, whose file lies inside it, and so destroyed after it.
    TempHome home;
    std::unique_ptr<TagDatabase> db;
    ScriptedOpc::Shared opcState;
    CountingProgress progress;
    std::vector<int> inserts;
    std::vector<std::string> firstText;
};

TEST_F(AutoCreateTest, DefaultRulesChooseTypesAndInstances) {
    opcState.items = {
        {"Date0", VT_DATE, 0},   // no rule maps a date: not created
        {"Temp", VT_R8, 0},      // read-only float: analog input
        {"Valve", VT_BOOL, 2},   // read-write boolean: binary output
        {"Alarm", VT_BOOL, 0},   // read-only boolean: binary input
        {"Date1", VT_DATE, 2},   // not created either, whatever came before
        {"NoType", VT_EMPTY, 0}, // no type information: skipped
        {"Count", VT_UI4, 2},    // read-write DWORD: analog output
    };
    // Two older tags occupy analog inputs 0 and 1, so the first free instance for Temp is 2.
    TagRecord existing;
    for (int32_t instance : {0, 1}) {
        existing.TagName = "\\Old\\AI" + std::to_string(instance);
        existing.ObjectType = 0;
        existing.Instance = instance;
        ASSERT_EQ(db->AddTag(existing), 0);
    }
    // Drops anything recorded while the older tags were added, so that only batches of the run are
    // compared.
    inserts.clear();
    firstText.clear();
    const AutoCreateReport report = Run(Settings());

    EXPECT_EQ(Tag("Temp").ObjectType, 0);
    EXPECT_EQ(Tag("Temp").Instance, 2); // instances 0 and 1 of analog input are taken
    EXPECT_EQ(Tag("Valve").ObjectType, 4);
    EXPECT_EQ(Tag("Alarm").ObjectType, 3);
    EXPECT_EQ(Tag("Count").ObjectType, 1);
    EXPECT_EQ(Tag("Temp").ObjectName, "\\Sim\\Temp");
    for (const char* missing : {"Date0", "Date1", "NoType"})
        EXPECT_EQ(db->FindTag(std::string("\\Sim\\") + missing), nullptr) << missing;
    // The three counts cover all seven items: 4 + 2 + 1.
    EXPECT_EQ(report.Added, 4);
    EXPECT_EQ(report.Unmapped, 2);
    EXPECT_EQ(report.Skipped, 1);
    EXPECT_EQ(opcState.loaded.size(), 4u);
    // Fatal on purpose, because firstText[0] below needs a recorded batch. The text holds device
    // instance, object type, object instance and name.
    ASSERT_EQ(inserts, std::vector<int>{4});
    EXPECT_EQ(firstText[0], "1234;0;2;\\Sim\\Temp;");
    EXPECT_EQ(progress.range, 7);
    // The counter starts from 0, so the seventh and last item shows 6.
    EXPECT_EQ(progress.counter, "Item 6 of 7");
    EXPECT_EQ(progress.status, "Creating BACnet Object for OPC Tag\r\n\\Sim\\Count");
}

// A rerun over the same server: every existing tag keeps type, instance and
// name (a workstation is bound to them); only the new item is added.
TEST_F(AutoCreateTest, RerunKeepsExistingTagsAndAddsOnlyNewItems) {
    opcState.items = {{"Temp", VT_R8, 0}, {"Valve", VT_BOOL, 2}};
    Run(Settings());
    TagRecord* valve = db->FindTag("\\Sim\\Valve");
    ASSERT_NE(valve, nullptr);
    valve->ObjectName = "Boiler valve"; // renamed by the user since
    // Put in front, so numbering by list position would move Temp from 0 to 1. Flow must take the
    // next free instance instead.
    opcState.items.insert(opcState.items.begin(), {"Flow", VT_R4, 0});
    inserts.clear();

    const AutoCreateReport report = Run(Settings());

    EXPECT_EQ(report.Added, 1);
    EXPECT_EQ(report.Kept, 2);
    EXPECT_EQ(Tag("Temp").ObjectType, 0);
    EXPECT_EQ(Tag("Temp").Instance, 0);
    EXPECT_EQ(Tag("Valve").ObjectType, 4);
    EXPECT_EQ(Tag("Valve").Instance, 0);
    EXPECT_EQ(Tag("Valve").ObjectName, "Boiler valve");
    EXPECT_EQ(Tag("Flow").ObjectType, 0);
    EXPECT_EQ(Tag("Flow").Instance, 1);
    EXPECT_EQ(inserts, std::vector<int>{1});
}

TEST_F(AutoCreateTest, DisabledRuleSkipsOnlyItsClass) {
    opcState.items = {{"RO", VT_R4, 0}, {"RW", VT_R4, 2}};
    AutoCreateSettings settings = Settings();
    // Access 0 falls under FloatReadOnly and access 2 under FloatReadWrite, so only RO loses its
    // rule.
    settings.Rules[*RuleIndexByName("FloatReadOnly")].Enable = 0;
    Run(settings);
    EXPECT_EQ(db->FindTag("\\Sim\\RO"), nullptr);
    EXPECT_EQ(Tag("RW").ObjectType, 1);
}

TEST_F(AutoCreateTest, FullBatchesGoToTheStackAsTheyFill) {
    for (int i = 0; i < 300; ++i)
        opcState.items.push_back({"I" + std::to_string(1000 + i), VT_I4, 0});
    Run(Settings());
    // 300 items make one full batch of 256 and a remainder of 44.
    EXPECT_EQ(inserts, (std::vector<int>{256, 44}));
    EXPECT_EQ(db->TagCount(), 300u);
}

// Objects go to the stack before each pass of values; a device that is not
// running still gives one line for the whole run.
TEST_F(AutoCreateTest, ObjectsOfADeviceThatIsNotRunningAreOneLine) {
    // Replaces the fixture's hooks: every object is refused, both in its own result and in the
    // return value.
    db->SetHooks({[this](char**, int32_t* results, int count) {
                      inserts.push_back(count);
                      std::fill(results, results + count, -1);
                      return -1;
                  },
                  {}, {}});
    for (int i = 0; i < 600; ++i)
        opcState.items.push_back({"I" + std::to_string(1000 + i), VT_I4, 0});
    std::vector<std::string> errors;
    SetLogSink([&errors](const std::string& line) {
        if (line.find("Unable to create") != std::string::npos)
            errors.push_back(line);
    });
    ScriptedOpc opc(opcState);
    int passes = 0;
    AutoCreateTags(Settings(), *db, opc, progress, [&] { ++passes; });
    // The sink refers to the local errors vector, so it is removed before that goes out of scope.
    SetLogSink({});
    // 600 = 256 + 256 + 88, with one pass of values for each batch.
    EXPECT_EQ(inserts, (std::vector<int>{256, 256, 88}));
    EXPECT_EQ(passes, 3);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("of 600 OPC Tags"), std::string::npos) << errors[0];
    // I1599 is the last of the 600 items, so the mark reaches the final, partly filled batch too.
    EXPECT_TRUE(Tag("I1599").Flags & kTagNoObject);
}

TEST_F(AutoCreateTest, CancelKeepsWhatWasCreated) {
    for (int i = 0; i < 10; ++i)
        opcState.items.push_back({"I" + std::to_string(i), VT_I2, 0});
    progress.cancelAt = 3;
    Run(Settings());
    EXPECT_EQ(db->TagCount(), 4u); // items 0..3: the cancel is seen before item 4
    // The unfinished batch is still handed over after a cancel, so the four tags kept also get
    // their objects.
    EXPECT_EQ(inserts, std::vector<int>{4});
}

TEST_F(AutoCreateTest, UnreachableServerCreatesNothing) {
    opcState.connects = false;
    opcState.items = {{"A", VT_R4, 0}};
    Run(Settings());
    EXPECT_EQ(db->TagCount(), 0u);
    EXPECT_TRUE(inserts.empty());
}

TEST_F(AutoCreateTest, NoAnswerStopsTheRun) {
    opcState.items = {{"A", VT_R4, 0}, {"B", VT_R4, 0}, {"C", VT_R4, 0}};
    AutoCreateSettings settings = Settings();
    settings.Rules[*RuleIndexByName("FloatReadOnly")].ObjectType = 9; // not a tag type: asked
    // The first No has to end the whole run: none of the three items is created or loaded.
    SetAskYesNoHandler([](const std::string&, const std::string&) { return kAnswerNo; });
    Run(settings);
    // The handler is global, so it is removed before other tests run.
    SetAskYesNoHandler(nullptr);
    EXPECT_EQ(db->TagCount(), 0u);
    EXPECT_EQ(opcState.loaded.size(), 0u);
}

TEST(MappingRules, RegistryRoundTripAndClasses) {
    TempHome home;
    MappingRules rules = LoadMappingRules();
    EXPECT_EQ(rules[*RuleIndexByName("BooleanReadWrite")].ObjectType, 4);
    // Enable comes first, then ObjectType: the rule is switched off but keeps type 5, and both
    // must survive saving.
    rules[*RuleIndexByName("WordReadWrite")] = {0, 5};
    SaveMappingRules(rules);
    const MappingRules again = LoadMappingRules();
    EXPECT_EQ(again[*RuleIndexByName("WordReadWrite")].ObjectType, 5);
    EXPECT_EQ(again[*RuleIndexByName("WordReadWrite")].Enable, 0u);
    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine,
                                  std::string(kProgramRegistryKey) + "MappingRules", "WordReadWriteEnable"),
              std::optional<uint32_t>(0));
    registry::WriteDword(RegistryRoot::LocalMachine, std::string(kProgramRegistryKey) + "MappingRules",
                         "LongReadOnlyEnable", 3);
    EXPECT_EQ(LoadMappingRules()[*RuleIndexByName("LongReadOnly")].Enable, 0u); // outside 0..2

    // VT_UINT counts as a word and VT_INT as a short. Access 3 is read-write just as 2 is, and a
    // date has no rule at all.
    EXPECT_EQ(RuleIndexFor(VT_UINT, 2), RuleIndexByName("WordReadWrite"));
    EXPECT_EQ(RuleIndexFor(VT_INT, 0), RuleIndexByName("ShortReadOnly"));
    EXPECT_EQ(RuleIndexFor(VT_R8, 3), RuleIndexByName("FloatReadWrite"));
    EXPECT_FALSE(RuleIndexFor(VT_DATE, 0).has_value());
}

} // namespace
