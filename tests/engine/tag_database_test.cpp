/*
 * Exercises the index that maps OPC tags to BACnet objects, from its small value types up to a
 * reader and a writer running side by side. In the EngineTest cases, db is the database under
 * test, log holds the messages it writes and recorder holds the object lines given to the insert
 * hook. AddTag reserves a record's type and instance and queues its object line; BindTagHandles
 * then makes the record reachable by handles and by property key; RemoveTag succeeds once both
 * have happened. Many expectations build on state left by earlier statements of the same case, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "engine/message_box.h"
#include "engine_test_util.h"

TEST(ObjectTypeNameTest, NamesOfTheTableAndEmptyOutsideIt)
{
    // The table names more types than a tag may use: it runs to 20, while AddTag stops at 5. 21
    // and -1 are the nearest values outside it, and both give an empty string rather than a null
    // pointer.
    EXPECT_STREQ(ObjectTypeName(0), "analog input");
    EXPECT_STREQ(ObjectTypeName(2), "analog value");
    EXPECT_STREQ(ObjectTypeName(5), "binary value");
    EXPECT_STREQ(ObjectTypeName(9), "event enrolment");
    EXPECT_STREQ(ObjectTypeName(20), "trendlog");
    EXPECT_STREQ(ObjectTypeName(21), "");
    EXPECT_STREQ(ObjectTypeName(-1), "");
}

TEST(PropertyKeyTest, OrdersFieldByFieldAsSigned)
{
    // The first field that differs decides: 1 is below 2, although 5, 9 and 85 exceed the zeros
    // behind it.
    EXPECT_LT((PropertyKey{1, 5, 9, 85, -1}), (PropertyKey{2, 0, 0, 0, -1}));
    // Compared as unsigned, -3 would become a huge number and sort after 0.
    EXPECT_LT((PropertyKey{1, 2, -3, 85, -1}), (PropertyKey{1, 2, 0, 85, -1}));
    EXPECT_LT((PropertyKey{1, 2, 3, 85, -1}), (PropertyKey{1, 2, 3, 85, 0}));
}

TEST(TagRecordTest, DefaultsAndIndependentCopies)
{
    TagRecord r;
    EXPECT_EQ(r.TagName, "\\<OPC Server Name>\\<OPC Tag Name>");
    EXPECT_EQ(r.ObjectType, 2);
    EXPECT_EQ(r.ItemHandle, -1);
    EXPECT_EQ(r.State, -1);
    EXPECT_EQ(r.Value.tag, 0u);
    r.SetReal(55.5f);
    // The copy is taken while the value is a real, so the change to an enumerated value on the
    // next line must not reach it.
    TagRecord copy = r;
    r.SetEnumerated(1);
    EXPECT_EQ(copy.Value.tag, static_cast<uint32_t>(STAVIK_TYPE_REAL));
    EXPECT_FLOAT_EQ(copy.ValueAsReal(), 55.5f);
    EXPECT_EQ(r.ValueAsEnumerated(), 1u);

    // Names: a copy shares the text; assigning one copy leaves the other.
    r.TagName = "\\S\\a";
    r.ObjectName = r.TagName;
    TagRecord named = r;
    // The text has passed from TagName to ObjectName and then through the record copy, and it is
    // still one shared text.
    EXPECT_TRUE(named.ObjectName.SharesWith(r.TagName));
    // Assignment gives this one name a new text instead of writing into the shared one; otherwise
    // both names in r would change too.
    named.ObjectName = "Boiler";
    named.TagName = std::string("\\S\\b");
    EXPECT_EQ(r.TagName, "\\S\\a");
    EXPECT_EQ(r.ObjectName, "\\S\\a");
    EXPECT_EQ(named.TagName, "\\S\\b");
    EXPECT_EQ(named.ObjectName, "Boiler");
}

TEST(SharedTextTest, ReadsLikeAStringOfAnyBytes)
{
    // The length is given because the plain constructor would stop at the NUL and leave just "a".
    const std::string withNul("a\0b", 3);
    const std::string texts[] = {"", "a", withNul, std::string(2000, 'x'), "\\S\\Plant.Boiler1"};
    for (const std::string& text : texts) {
        const SharedText shared(text);
        EXPECT_EQ(shared.view(), text);
        EXPECT_EQ(shared.size(), text.size());
        // The terminator sits at size(), also for the text that has a NUL in the middle.
        EXPECT_EQ(shared.c_str()[text.size()], '\0');
        EXPECT_EQ(shared.str(), text);
        // Each text meets itself and all the others, so less, equal and greater all occur.
        for (const std::string& other : texts)
            EXPECT_EQ(shared <=> std::string_view(other), text <=> other) << text << " / " << other;
    }
}

// Copies made and dropped on several threads leave the text intact and
// free it once (the sanitizer builds check both).
TEST(SharedTextTest, CopiesOnSeveralThreadsShareOneText)
{
    // Held by pointer so that this first reference can be dropped while the threads are still
    // copying.
    auto owner = std::make_unique<SharedText>(std::string(100, 'n'));
    const SharedText kept = *owner;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                SharedText copy = kept;
                SharedText other;
                // Assigning over an empty text takes a different path from copy construction, so
                // both are run here.
                other = copy;
                ASSERT_TRUE(other.SharesWith(kept));
            }
        });
    // From here kept holds the text on this thread; a wrong count in any worker would free it too
    // early or not at all.
    owner.reset();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(kept.view(), std::string(100, 'n'));
}

TEST_F(EngineTest, AddTagRefusesBadTypeAndUsedInstanceWithoutChangingAnything)
{
    // Takes instance 5 of type 2, which the last of the cases below then collides with.
    ASSERT_EQ(db->AddTag(Tag("\\S\\a", 2, 5)), 0);
    struct Case {
        TagRecord record;
        std::string message;
    } cases[] = {
        {Tag("\\S\\b", 6, 1), "Unable to add OPC Tag : \\S\\b (Invalid object type (6) Must be between 0 and 5)"},
        {Tag("\\S\\c", -1, 1), "Unable to add OPC Tag : \\S\\c (Invalid object type (-1) Must be between 0 and 5)"},
        {Tag("\\S\\d", 2, 5), "Unable to add OPC Tag : \\S\\d (BACnet Object (2, 5) already exists)"},
    };
    for (const auto& c : cases) {
        log.Clear();
        EXPECT_EQ(db->AddTag(c.record), -1);
        // The whole log is compared, so a refusal writes exactly one line, carrying the tag name
        // and the reason.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.message});
    }
    EXPECT_EQ(db->TagCount(), 1u);
    // The one queued object belongs to the first tag; refused records are neither stored nor
    // queued.
    EXPECT_EQ(db->CreateBatch().Count(), 1);
    EXPECT_EQ(db->AddTag(Tag("\\S\\e", 1, 5)), 0) << "the same instance under another type is accepted";
}

TEST_F(EngineTest, BatchHandsOverEvery256RecordsAndTheRestOnFlush)
{
    db->SetDeviceInstance(77);
    // The type cycles through 0 to 5 to stay valid, which explains the lines expected below: 255 %
    // 6 is 3 and 299 % 6 is 5.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(db->AddTag(Tag("\\S\\t" + std::to_string(i), i % 6, i, "name" + std::to_string(i))), 0);
    // The 256th record triggers the handover from within AddTag, leaving 300 - 256 = 44 in the
    // batch.
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].size(), 256u);
    EXPECT_EQ(recorder.calls[0][0], "77;0;0;name0;");
    EXPECT_EQ(recorder.calls[0][255], "77;3;255;name255;");
    EXPECT_EQ(db->CreateBatch().Count(), 44);
    db->FlushCreateBatch();
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[1].size(), 44u);
    EXPECT_EQ(recorder.calls[1][43], "77;5;299;name299;");
    db->FlushCreateBatch();
    EXPECT_EQ(recorder.calls.size(), 2u) << "an empty batch is not handed over";
}

TEST_F(EngineTest, ObjectNameThatDoesNotFitTheRecordIsRefusedNotCut)
{
    db->SetDeviceInstance(1);
    const size_t max = ObjectCreateBatch::MaxObjectName(1, 2, 3); // "1;2;3;" + name + ";" + NUL = 2056
    // The prefix "1;2;3;" takes 6 bytes, the closing semicolon and the NUL take 2, which leaves
    // 2048 for the name. Longer device, type or instance numbers leave less.
    EXPECT_EQ(max, 2056u - 6 - 2);
    ASSERT_EQ(db->AddTag(Tag("\\S\\fits", 2, 3, std::string(max, 'x'))), 0);
    db->FlushCreateBatch();
    ASSERT_EQ(recorder.calls.size(), 1u);
    // 6 + 2048 + 1 characters; the NUL is not counted.
    EXPECT_EQ(recorder.calls[0][0].size(), 2055u);
    EXPECT_EQ(recorder.calls[0][0].back(), ';');

    EXPECT_EQ(db->AddTag(Tag("\\S\\long", 2, 4, std::string(max + 1, 'x'))), -1);
    // The insert hook receives plain char pointers, so a name with a NUL inside would arrive cut
    // short.
    EXPECT_EQ(db->AddTag(Tag("\\S\\nul", 2, 5, std::string("a\0b", 3))), -1);
    EXPECT_EQ(log.Lines().size(), 2u);
    EXPECT_TRUE(log.Contains("Unable to add OPC Tag : \\S\\long (Object name"));
    EXPECT_EQ(db->FindTag("\\S\\long"), nullptr);
    // The name is checked before anything is kept, so a refused record does not use up its
    // instance.
    EXPECT_FALSE(db->InstanceInUse(2, 4));
    EXPECT_EQ(db->CreateBatch().Count(), 0);
}

TEST_F(EngineTest, NextFreeInstanceSearchesUpwardPerType)
{
    for (int instance : {5, 6, 8})
        ASSERT_EQ(db->AddTag(Tag("\\S\\i" + std::to_string(instance), 2, instance)), 0);
    // 5 and 6 are taken and 7 is the first gap; that 8 is taken further up does not matter.
    EXPECT_EQ(db->NextFreeInstance(2, 5), 7);
    EXPECT_EQ(db->NextFreeInstance(2, 0), 0);
    EXPECT_EQ(db->NextFreeInstance(2, 8), 9);
    // Instances are counted per type, so those taken under type 2 do not block type 1.
    EXPECT_EQ(db->NextFreeInstance(1, 5), 5);
    EXPECT_TRUE(db->InstanceInUse(2, 6));
    EXPECT_FALSE(db->InstanceInUse(1, 6));
    // A type beyond the accepted range is answered with false.
    EXPECT_FALSE(db->InstanceInUse(9, 6));
}

TEST_F(EngineTest, AddTagOverwritesARecordOfTheSameNameInPlace)
{
    ASSERT_EQ(db->AddTag(Tag("\\S\\a", 2, 1, "first")), 0);
    // Code that holds a record pointer relies on it staying valid when the same name is added
    // again.
    TagRecord* stored = db->FindTag("\\S\\a");
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(db->AddTag(Tag("\\S\\a", 0, 2, "second")), 0);
    EXPECT_EQ(db->FindTag("\\S\\a"), stored) << "records do not move";
    EXPECT_EQ(stored->ObjectName, "second");
    EXPECT_EQ(stored->ObjectType, 0);
    EXPECT_EQ(db->TagCount(), 1u);
    // After the overwrite both the earlier pair (2, 1) and the new pair (0, 2) count as in use.
    EXPECT_TRUE(db->InstanceInUse(2, 1));
    EXPECT_TRUE(db->InstanceInUse(0, 2));
}

// An object name equal to the tag name is stored as the same text, also when
// the record came with a copy of its own; a later change of either stays its own.
TEST_F(EngineTest, StoredObjectNameEqualToTheTagNameSharesItsText)
{
    TagRecord record = Tag("\\S\\a", 2, 1);
    record.ObjectName = std::string("\\S\\a");
    // Precondition: with a text already shared here, the check after AddTag would prove nothing.
    ASSERT_FALSE(record.ObjectName.SharesWith(record.TagName));
    ASSERT_EQ(db->AddTag(record), 0);
    ASSERT_EQ(db->AddTag(Tag("\\S\\b", 2, 2, "Boiler")), 0);
    TagRecord* a = db->FindTag("\\S\\a");
    TagRecord* b = db->FindTag("\\S\\b");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->ObjectName.SharesWith(a->TagName));
    EXPECT_EQ(b->ObjectName, "Boiler");
    a->ObjectName = "Pump";
    EXPECT_EQ(a->TagName, "\\S\\a");
    // The tag name is the key of the lookup, so renaming the object must leave the record
    // findable.
    EXPECT_EQ(db->FindTag("\\S\\a"), a);
}

TEST_F(EngineTest, BindTagHandlesFeedsTheLookupsOfBothValuePaths)
{
    db->SetDeviceInstance(9);
    TagRecord r = Tag("\\S\\a", 3, 4);
    ASSERT_EQ(db->AddTag(r), 0);
    // The handles are set after AddTag, so the stored record lacks them; BindTagHandles has to
    // take them from the record passed in.
    r.GroupHandle = 10;
    r.ItemHandle = 20;
    ASSERT_EQ(db->BindTagHandles(r), 0);

    TagRecord* found = nullptr;
    EXPECT_EQ(db->FindByHandles(10, 20, found), HandleLookup::Found);
    EXPECT_EQ(found, db->FindTag("\\S\\a"));
    // The group is looked up first, so an unknown group is reported even though item 20 exists in
    // another one.
    EXPECT_EQ(db->FindByHandles(11, 20, found), HandleLookup::GroupMissing);
    EXPECT_EQ(db->FindByHandles(10, 21, found), HandleLookup::ItemMissing);
    // A miss also clears the pointer left by the earlier hit, so a caller cannot go on with a
    // stale record.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(db->FindByProperty(PresentValueKey(9, 3, 4)), db->FindTag("\\S\\a"));
    EXPECT_EQ(db->FindByProperty(PresentValueKey(8, 3, 4)), nullptr) << "other device";
    // Binding registers the present value alone; another property of the same object finds
    // nothing.
    EXPECT_EQ(db->FindByProperty(PropertyKey{9, 3, 4, kPropReliability, -1}), nullptr);

    EXPECT_EQ(db->BindTagHandles(Tag("\\S\\unknown", 2, 1)), -1);
    EXPECT_TRUE(log.Contains("Unable to Bind OPC Tag Handles : \\S\\unknown"));
}

TEST_F(EngineTest, BindAllTagHandlesBindsEveryRecord)
{
    for (int i = 0; i < 5; ++i) {
        TagRecord r = Tag("\\S\\t" + std::to_string(i), 0, i);
        // Here the handles go in before AddTag, because BindAllTagHandles takes no record and
        // works from the stored ones.
        r.GroupHandle = 1;
        r.ItemHandle = 100 + i;
        ASSERT_EQ(db->AddTag(r), 0);
    }
    EXPECT_EQ(db->BindAllTagHandles(), 0);
    TagRecord* found = nullptr;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(db->FindByHandles(1, 100 + i, found), HandleLookup::Found);
        EXPECT_EQ(found->Instance, i);
        EXPECT_EQ(db->FindByProperty(PresentValueKey(0, 0, i)), found);
    }
}

TEST_F(EngineTest, RemoveTagChecksInOrderAndErasesEveryTrace)
{
    TagRecord r = Tag("\\S\\a", 2, 1);
    r.GroupHandle = 5;
    r.ItemHandle = 6;
    EXPECT_EQ(db->RemoveTag("\\S\\nothing"), -1);
    EXPECT_TRUE(log.Contains("Unable to remove OPC Tag : \\S\\nothing (Unable to find BACnet Object)"));

    ASSERT_EQ(db->AddTag(r), 0);
    // The record exists but was never bound, so the check gets past the object and stops at the
    // group.
    EXPECT_EQ(db->RemoveTag("\\S\\a"), -1);
    EXPECT_TRUE(log.Contains("Unable to remove OPC Tag : \\S\\a (Unable to find OPC Group Handle)"));

    ASSERT_EQ(db->BindTagHandles(r), 0);
    db->SetDeviceInstance(3); // the property was bound under device 0
    EXPECT_EQ(db->RemoveTag("\\S\\a"), -1);
    EXPECT_TRUE(log.Contains("Unable to remove OPC Tag : \\S\\a (Unable to find Datapoint Handle)"));
    ASSERT_NE(db->FindTag("\\S\\a"), nullptr) << "a refused removal changes nothing";

    // Property keys contain the device instance, so going back to 0 makes the key match the one
    // bound earlier.
    db->SetDeviceInstance(0);
    log.Clear();
    EXPECT_EQ(db->RemoveTag("\\S\\a"), 0);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(db->FindTag("\\S\\a"), nullptr);
    EXPECT_FALSE(db->InstanceInUse(2, 1));
    EXPECT_EQ(db->FindByProperty(PresentValueKey(0, 2, 1)), nullptr);
    TagRecord* found = nullptr;
    // Group 5 is still known although its last item is gone, hence ItemMissing and not
    // GroupMissing.
    EXPECT_EQ(db->FindByHandles(5, 6, found), HandleLookup::ItemMissing);
    EXPECT_TRUE(db->HasGroup(5)) << "the group stays known";
    EXPECT_EQ(db->AddTag(r), 0) << "the instance is free again";
}

TEST_F(EngineTest, DeleteTagDeletesObjectThenOpcItemThenRecord)
{
    std::vector<std::string> calls;
    // The hooks are, in order, insert objects, delete object and remove OPC item; the last two
    // write to one list so that their order can be compared.
    db->SetHooks({recorder.Inserter(),
                  [&](int32_t device, int32_t type, int32_t instance) {
                      calls.push_back("object " + std::to_string(device) + "," + std::to_string(type) + "," +
                                      std::to_string(instance));
                  },
                  [&](const std::string& name) {
                      calls.push_back("opc " + name);
                      return 0;
                  }});
    db->SetDeviceInstance(4);
    TagRecord r = Tag("\\S\\a", 1, 2);
    ASSERT_EQ(db->AddTag(r), 0);
    ASSERT_EQ(db->BindTagHandles(r), 0);
    // The name is taken from the very record being deleted, the case where the argument could
    // depend on text that goes away with it.
    db->DeleteTag(db->FindTag("\\S\\a")->TagName);
    EXPECT_EQ(calls, (std::vector<std::string>{"object 4,1,2", "opc \\S\\a"}));
    EXPECT_EQ(db->FindTag("\\S\\a"), nullptr);
    // A deletion marks the document as changed; a successful save sets this back to 0.
    EXPECT_EQ(db->Modified(), 1);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(EngineTest, AddTagCheckedAsksAndReturnsTheAnswer)
{
    std::vector<std::pair<std::string, std::string>> asked;
    int answer = kAnswerNo;
    SetAskYesNoHandler([&](const std::string& text, const std::string& caption) {
        asked.emplace_back(text, caption);
        return answer;
    });
    EXPECT_EQ(db->AddTagChecked(Tag("\\S\\a", 2, 0)), 0);
    EXPECT_EQ(db->CreateBatch().Count(), 0) << "the caller queues the object itself";
    EXPECT_TRUE(db->InstanceInUse(2, 0));

    // Type 7 is invalid, so the question is asked and the answer becomes the return value; the
    // record is not stored.
    EXPECT_EQ(db->AddTagChecked(Tag("\\S\\b", 7, 0)), kAnswerNo);
    answer = kAnswerYes;
    EXPECT_EQ(db->AddTagChecked(Tag("\\S\\c", 2, 0)), kAnswerYes);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair(std::string("Unable to create BACnet Object, invalid object type"),
                                       std::string("Halvorn OPC Client")));
    EXPECT_EQ(asked[1].first, "Unable to create BACnet Object, instance already exists");
    EXPECT_EQ(db->TagCount(), 1u);

    // Without a desktop nothing is shown: the item is skipped, and logged.
    SetAskYesNoHandler({});
    EXPECT_EQ(db->AddTagChecked(Tag("\\S\\d", 2, 0)), kAnswerYes);
    EXPECT_TRUE(log.Contains("Unable to create BACnet Object, instance already exists"));
    // An answer of 0 is neither yes nor no. Passed on as it is, it would read as success, so it
    // becomes kAnswerYes.
    SetAskYesNoHandler([](const std::string&, const std::string&) { return 0; });
    EXPECT_EQ(db->AddTagChecked(Tag("\\S\\e", 9, 0)), kAnswerYes);
    // The handler is set through a free function and not on db, so it is emptied here to keep it
    // from reaching later tests.
    SetAskYesNoHandler({});
    EXPECT_EQ(db->TagCount(), 1u);
}

TEST_F(EngineTest, ClearTagsKeepsPathAndTextMapClearForStopEmptiesPath)
{
    db->SetDocumentPath("doc.csv");
    TagRecord r = Tag("\\S\\a", 2, 1);
    ASSERT_EQ(db->AddTag(r), 0);
    ASSERT_EQ(db->BindTagHandles(r), 0);
    EXPECT_EQ(db->ClearTags(), 0);
    EXPECT_EQ(db->TagCount(), 0u);
    EXPECT_FALSE(db->InstanceInUse(2, 1));
    // Unlike RemoveTag, which keeps the group, ClearTags forgets it as well.
    EXPECT_FALSE(db->HasGroup(r.GroupHandle));
    EXPECT_EQ(db->FindByProperty(PresentValueKey(0, 2, 1)), nullptr);
    EXPECT_EQ(db->DocumentPath(), "doc.csv");
    EXPECT_EQ(db->TextMap().size(), 2u);

    // Adding the same record again works because clearing released its instance.
    ASSERT_EQ(db->AddTag(r), 0);
    db->ClearForStop();
    EXPECT_EQ(db->TagCount(), 0u);
    EXPECT_EQ(db->DocumentPath(), "");
    EXPECT_EQ(db->TextMap().size(), 2u);
}

TEST_F(EngineTest, IterationIsInByteWiseTagNameOrder)
{
    // The tag count before each add serves as the instance, giving 0, 1, 2 and so on without
    // collisions.
    for (const char* name : {"\\S\\b", "\\S\\B", "\\S\\a", "\\S\\\xC3\xA4", "\\R\\z"})
        ASSERT_EQ(db->AddTag(Tag(name, 0, static_cast<int32_t>(db->TagCount()))), 0);
    std::vector<std::string> names;
    for (TagRecord* r : db->TagsInOrder())
        names.push_back(r->TagName);
    // Bytes compare as unsigned: B (0x42), a (0x61), b (0x62), then 0xC3. With signed characters
    // the last name would come first among those under \S.
    EXPECT_EQ(names, (std::vector<std::string>{"\\R\\z", "\\S\\B", "\\S\\a", "\\S\\b", "\\S\\\xC3\xA4"}));
}

// The write-back pass reads the indexes under the shared lock while the
// automatic-creation worker adds and binds records.
TEST_F(EngineTest, ReadersUnderTheSharedLockSeeConsistentIndexes)
{
    constexpr int kTags = 5000;
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!done.load()) {
            // Yielding before taking the lock gives the writer a chance to get in between passes.
            std::this_thread::yield();
            std::shared_lock lock(db->IndexLock());
            // A stride of 97 probes 52 of the 5000 instances, which keeps each hold of the lock
            // short.
            for (int i = 0; i < kTags; i += 97) {
                if (TagRecord* r = db->FindByProperty(PresentValueKey(0, 1, i))) {
                    // Going from property to name is the direction that must hold: a record is
                    // added before it is bound, so whatever the property index returns is already
                    // in the name index.
                    if (r->Instance == i && db->FindTag(r->TagName) == r)
                        seen.fetch_add(1);
                }
            }
        }
    });
    // Failures are counted instead of asserted, because an early return would destroy a thread
    // that has not been joined and end the program.
    int failures = 0;
    for (int i = 0; i < kTags; ++i) {
        TagRecord r = Tag("\\S\\t" + std::to_string(i), 1, i);
        r.GroupHandle = 1;
        r.ItemHandle = i;
        failures += db->AddTagChecked(r) != 0;
        failures += db->BindTagHandles(r) != 0;
    }
    // The reader loops until this is set, so it has to come before the join.
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(db->TagCount(), static_cast<size_t>(kTags));
    EXPECT_GT(seen.load(), 0);
}
