/*
 * Checks the C++ wrappers around the stack's C records without starting a device. Owning wrappers
 * share one record and the last to let go frees it, while views point into a record or driver
 * table that someone else owns. The tests cover this ownership first, then the order that object
 * tables are sorted by, the device view that finds or makes its records in a driver, and the
 * string, list and property value helpers. Several ownership mistakes would show up only under a
 * sanitizer, not as a failed expectation.
 */
#include <gtest/gtest.h>

#include <string>

#include "bacnet/bacnet_wrappers.h"

namespace {

TEST(ShareCounting, CopiesShareAndTheLastReleaseFreesOnce) {
    CBACnetLocalDevice device;
    StavikObject* record = device.Record();
    ASSERT_NE(record, nullptr);
    device.ObjectName().Set("Plant");
    {
        // Owners of the record go from one to three here, back to one after the block, to two with
        // other and to one again when device is released.
        CBACnetLocalDevice copy = device;
        CBACnetLocalDevice second(copy);
        EXPECT_EQ(copy.Record(), record);
        second.release();
        EXPECT_EQ(second.Record(), nullptr);
        second.release();  // a released wrapper lets go of nothing more
    }
    EXPECT_STREQ(device.ObjectName().Text(), "Plant");  // still alive after the copies went
    CBACnetObject other(stavik_object_alloc(1, 2, 3));
    other = device;  // frees the record other made, shares device's
    EXPECT_EQ(other.Record(), record);
    // Leaves other as the last owner, so the name set through device must still be readable
    // through it.
    device.release();
    EXPECT_STREQ(CBACnetCharacterString::TextOf(&other.Record()->object_name), "Plant");
    // other's destructor frees the record: the sanitizer reports a double free or a leak.
}

TEST(ShareCounting, ValuesStringsTablesAndEventHolders) {
    CBACnetData value;
    stavik_initialize_data(value.Get(), STAVIK_TYPE_LIST_OBJECT_ID);
    { CBACnetData copy = value; }
    // 0 means the list is still there and empty; a value that is no list gives -1.
    EXPECT_EQ(value.ElementCount(STAVIK_TYPE_LIST_OBJECT_ID), 0);

    CBACnetCharacterString text;
    text.Set("abc");
    CBACnetCharacterString alias = text;
    text.Release();
    EXPECT_STREQ(alias.Text(), "abc");

    // The comparison calls everything equal, which is enough for the single insert. The table
    // frees elements with stavik_free, so the block inserted below comes from stavik_malloc.
    CBACnetTable table(8, stavik_free, [](const void*, const void*) { return 0; }, false);
    CBACnetTable tableCopy = table;
    table.Release();
    EXPECT_NE(tableCopy.Insert(stavik_malloc(8)), nullptr);

    CEventMessageHolder events;
    ASSERT_EQ(events.Create(), 0);
    CEventMessageHolder eventsCopy = events;
    events.Release();
    // The message made by Create survives the release of the first holder, because the copy still
    // shares it.
    EXPECT_NE(eventsCopy.Message(), nullptr);
    // Views never free what they show.
    BACnetData local{};
    { CBACnetData view(&local); }
    BACnetCharacterString plain{};
    { CBACnetCharacterString view = CBACnetCharacterString::View(&plain); }
}

// A device record without a property block, or with instance_set 0, compares as if both its
// instances were kUnassignedInstance, whatever numbers it holds.
TEST(ObjectOrder, UnassignedDeviceSortsUnderTheSpareInstance) {
    StavikObject device{};
    device.device_instance = 77;
    device.object_type = 8;
    device.object_instance = 77;
    StavikObject key{};
    key.device_instance = key.object_instance = bacnet::kUnassignedInstance;
    key.object_type = 8;
    EXPECT_EQ(bacnet::ObjectOrder(&device, &key), 0);
    StavikPropertyBlock block{};
    device.properties = &block;
    EXPECT_EQ(bacnet::ObjectOrder(&device, &key), 0);  // instance-set word 0
    block.instance_set = 1;
    // With instance_set 1 the real number 77 counts, and it sorts below the spare instance.
    EXPECT_EQ(bacnet::ObjectOrder(&device, &key), -1);

    StavikObject av{};
    av.object_type = 2;
    av.object_instance = 5;
    StavikObject higher = av;
    higher.object_instance = 6;
    StavikObject otherDevice = av;
    otherDevice.device_instance = -1;
    // Device instances compare as signed numbers, so -1 comes before 0. A null sorts after a
    // record and equals another null.
    const struct {
        const void* a;
        const void* b;
        int expected;
    } cases[] = {
        {&av, &higher, -1}, {&higher, &av, 1}, {&av, &av, 0},      {&otherDevice, &av, -1},
        {&av, nullptr, -1}, {nullptr, &av, 1}, {nullptr, nullptr, 0}, {&av, &key, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(bacnet::ObjectOrder(c.a, c.b), c.expected);
}

TEST(LocalDevice, ViewOfADriverFindsOrMakesTheDeviceRecordAndIndex) {
    BACnetDriver driver;
    ASSERT_EQ(driver.objects.Create(), 0);
    StavikObject* av = driver.objects.FindOrCreate(0, 2, 1, true);
    StavikObject* other = driver.objects.FindOrCreate(9, 2, 1, true);
    // The view must find this record through its unassigned key, although its fields say 77.
    StavikObject* stored = driver.objects.FindOrCreate(77, 8, 77, false);  // stored as unassigned
    {
        CBACnetLocalDevice device(driver);
        EXPECT_EQ(device.Record(), stored);
        EXPECT_FALSE(device.Owns());
        EXPECT_EQ(driver.objects.FindOrCreateDevice(), stored);
        // The index holds the device's own records, and hands itself to the driver.
        ASSERT_NE(driver.indexTables[0], nullptr);
        EXPECT_EQ(stavik_st_size(driver.indexTables[0]), 1);
        CBACnetObjectView file = device.FileObject();
        // The first call makes the file record and the second finds it again. That gives four
        // objects: the two of type 2, the device and the file.
        EXPECT_EQ(file.Record(), device.FileObject().Record());
        EXPECT_EQ(file.Record()->device_instance, 77);
        EXPECT_EQ(driver.objects.Size(), 4);
        device.SetDeviceInstance(5);
        EXPECT_EQ(stored->object_instance, 5);
        CBACnetLocalDevice copy = device;  // a copy of a view is a view
        EXPECT_FALSE(copy.Owns());
    }
    // SetDeviceInstance changed the device's record and left the objects of devices 0 and 9 alone.
    EXPECT_EQ(av->device_instance, 0);
    EXPECT_EQ(other->device_instance, 9);
    EXPECT_EQ(driver.objects.Size(), 4);  // the views freed nothing
    // Runs after the views have gone, and drops the index table together with the objects.
    driver.ClearObjects();
    EXPECT_EQ(driver.objects.Size(), 0);
    EXPECT_EQ(driver.indexTables[0], nullptr);
}

TEST(LocalDevice, ViewOfAnEmptyTableMakesTheDeviceRecord) {
    BACnetDriver driver;
    ASSERT_EQ(driver.objects.Create(), 0);
    CBACnetLocalDevice device(driver);
    ASSERT_NE(device.Record(), nullptr);
    EXPECT_EQ(device.Record()->object_type, 8);
    EXPECT_EQ(driver.objects.Size(), 1);
}

TEST(Sequences, ConnectStringListsAndForeignValues) {
    CBACnetLocalDevice device;
    // This wrapper works on the device's own list, so what is appended through it shows up in a
    // fresh PortConnectStrings().
    CSequenceOfCharacterString ports = device.PortConnectStrings();
    EXPECT_EQ(ports.Count(), 0);
    ASSERT_EQ(ports.Append("TYPE=BACNETIP;NETWORK=1;"), 0);
    ASSERT_EQ(ports.Append("TYPE=BACNETMSTP;NETWORK=2;"), 0);
    EXPECT_EQ(device.PortConnectStrings().Count(), 2);
    EXPECT_STREQ(ports.Element(1).Text(), "TYPE=BACNETMSTP;NETWORK=2;");
    // An index past the end or below zero gives an empty view instead of reading outside the list.
    EXPECT_TRUE(ports.Element(2).Empty());
    EXPECT_TRUE(ports.Element(-1).Empty());

    // A value holding one character string is no list: empty views, count -1.
    CSequenceOfCharacterString single;
    stavik_initialize_data(single.Get(), STAVIK_TYPE_CHARACTER_STRING);
    EXPECT_TRUE(single.Element(0).Empty());
    EXPECT_EQ(single.Count(), -1);
    // Asking for the very type the value holds still gives -1, because that type is not a list.
    EXPECT_EQ(single.ElementCount(STAVIK_TYPE_CHARACTER_STRING), -1);
    EXPECT_NE(single.Append("x"), 0);

    // The device's list is remade as type 64 when it held something else.
    stavik_ClearBACnetDataType(&device.Properties()->port_connect_strings);
    stavik_initialize_data(&device.Properties()->port_connect_strings, STAVIK_TYPE_LIST_REAL);
    EXPECT_EQ(device.PortConnectStrings().Count(), 0);
}

TEST(CharacterStrings, TextBySetAndCharset) {
    CBACnetCharacterString text;
    EXPECT_EQ(text.Set("Boiler"), 0);
    EXPECT_STREQ(text.Text(), "Boiler");
    // Six characters and the closing NUL, which the length includes.
    EXPECT_EQ(text.Get()->length, 7u);
    EXPECT_EQ(text.Set(nullptr), 0);
    EXPECT_EQ(text.Text(), nullptr);

    // Character sets 0 and 5 show the bytes as they are. Set 1 skips two leading bytes, so 2 + 24
    // + the NUL make 27, and two bytes with nothing after them give null, as does set 4.
    const struct {
        uint8_t charset;
        const char* bytes;
        uint32_t length;
        const char* expected;
    } cases[] = {
        {0, "abc", 4, "abc"}, {5, "abc", 4, "abc"}, {1, "\x03\xB5TYPE=BACNETIP;NETWORK=3;", 27, "TYPE=BACNETIP;NETWORK=3;"},
        {1, "ab", 2, nullptr}, {4, "abc", 4, nullptr},
    };
    for (const auto& c : cases) {
        BACnetCharacterString raw{c.charset, {}, c.length, const_cast<char*>(c.bytes)};
        const char* shown = CBACnetCharacterString::TextOf(&raw);
        if (c.expected) {
            EXPECT_STREQ(shown, c.expected);
        } else {
            EXPECT_EQ(shown, nullptr);
        }
    }
    // A view of null has nowhere to store text, so Set reports an error instead of writing.
    EXPECT_NE(CBACnetCharacterString::View(nullptr).Set("x"), 0);
}

TEST(PropertyValues, ElementsCarryTheFixedWordsAndSortByKey) {
    CPropertyValueList list;
    // Instance 9 is added before instance 1, so the order seen through At() comes from the key and
    // not from the time of adding.
    StavikPropertyValue* later = list.Add(5, 2, 9, 85, -1);
    StavikPropertyValue* first = list.Add(5, 2, 1, 85, -1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(list.Add(5, 2, 1, 85, -1), first);  // an equal element keeps the stored one
    ASSERT_EQ(list.Size(), 2);
    EXPECT_EQ(list.At(0), first);
    EXPECT_EQ(list.At(1), later);
    EXPECT_EQ(first->kind, 8);
    EXPECT_EQ(first->error, STAVIK_PV_NOT_DONE);
    EXPECT_EQ(first->mode, 3);
    EXPECT_EQ(first->retries, 5);
    EXPECT_EQ(first->timeout_ms, 600);
    EXPECT_FLOAT_EQ(first->increment, 0.1f);
    EXPECT_EQ(first->priority, 0);
    stavik_initialize_data(&first->value, STAVIK_TYPE_LIST_ANY);  // released with the element
}

}  // namespace
