// Lookups through a cursor give the same objects as plain lookups, whatever
// the order of the identifiers, and follow creations and removals.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/bacnet_enums.h"
#include "objects/object_database.h"
#include "objects/property_defs.h"

namespace {

using namespace stavik;

TEST(ObjectDatabase, CursorLookupsMatchPlainLookupsInAnyOrder) {
    ObjectDatabase db(10);
    // Only odd instances from 1 to 19 are created, so the even ones are gaps between existing
    // objects for the lookups below.
    for (uint32_t i = 1; i <= 20; i += 2)
        ASSERT_EQ(db.create(object_type::kAnalogValue, i, "AV " + std::to_string(i)), CreateStatus::Created);
    ASSERT_EQ(db.create(object_type::kAnalogInput, 5, "AI 5"), CreateStatus::Created);

    using Key = std::pair<uint32_t, uint32_t>;
    // A type has 10 bits and an instance 22, so 1023 and 4194303 are the largest that fit. 2000
    // and 4194304 lie beyond them and must not be confused with other identifiers.
    const std::vector<std::vector<Key>> orders = {
        {{2, 1}, {2, 1}, {2, 3}, {2, 5}, {2, 9}, {2, 19}},   // repeats and skips
        {{2, 19}, {2, 1}, {0, 5}, {2, 7}, {8, 10}},           // backwards and across types
        {{2, 2}, {2, 3}, {2, 4}, {2, 21}, {2, 5}, {0, 6}},    // identifiers without an object
        {{1023, 4194303}, {2, 1}, {2000, 1}, {2, 4194304}},   // edges and out of range
    };
    for (const auto& order : orders) {
        // One cursor serves a whole order, so each lookup starts from where the previous one left
        // it. Pointers are compared, and for an identifier without an object both lookups must
        // give null.
        ObjectDatabase::Cursor cursor;
        for (const auto& [type, instance] : order)
            EXPECT_EQ(db.find(type, instance, cursor), db.find(type, instance)) << type << " " << instance;
    }

    ObjectDatabase::Cursor cursor;
    // The cursor now stands near 3 and is kept while objects are added and removed around it, so a
    // remembered position must not hide the new 4 or bring back the removed 5.
    EXPECT_NE(db.find(object_type::kAnalogValue, 3, cursor), nullptr);
    ASSERT_EQ(db.create(object_type::kAnalogValue, 4, "AV 4"), CreateStatus::Created);
    const BacnetObject* created = db.find(object_type::kAnalogValue, 4, cursor);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->name(), "AV 4");
    ASSERT_TRUE(db.remove(object_type::kAnalogValue, 5));
    EXPECT_EQ(db.find(object_type::kAnalogValue, 5, cursor), nullptr);
    EXPECT_EQ(db.find(object_type::kAnalogValue, 7, cursor), db.find(object_type::kAnalogValue, 7));
}

// The values of the type's stored properties and of any other property set
// on the object are found, changed and listed in one ascending order.
TEST(ObjectDatabase, StoredValuesOfTheTypeAndOthersInOneOrder) {
    ObjectDatabase db(10);
    BacnetObject* object = nullptr;
    ASSERT_EQ(db.create(object_type::kAnalogInput, 1, "AI 1", &object), CreateStatus::Created);
    // Units is stored from creation with a default, while Location isn't stored at all until it is
    // set, and find then gives null.
    EXPECT_EQ(*object->find(prop::kUnits), Value::Enumerated(kNoUnits));
    EXPECT_EQ(object->find(prop::kLocation), nullptr);

    // set returns whether the value changed, not whether it was accepted, so writing the default
    // again gives false.
    EXPECT_FALSE(object->set(prop::kUnits, Value::Enumerated(kNoUnits))); // unchanged
    EXPECT_TRUE(object->set(prop::kUnits, Value::Enumerated(62)));
    EXPECT_TRUE(object->set(prop::kLocation, Value::Text("hall"))); // not one of the type's
    EXPECT_TRUE(object->set(1, Value::Unsigned(5)));               // sorts before all of them
    EXPECT_FALSE(object->set(prop::kLocation, Value::Text("hall")));
    bool changed = false;
    const Value real = Value::Real(2.5f);
    ASSERT_TRUE(object->assign(prop::kPresentValue, real.raw(), changed));
    EXPECT_TRUE(changed);
    // assign returns success and reports the change through its last argument. changed is still
    // true from the call before, so this also shows that it is cleared when nothing changes.
    ASSERT_TRUE(object->assign(prop::kPresentValue, real.raw(), changed));
    EXPECT_FALSE(changed);
    const Value text = Value::Text("x");
    ASSERT_TRUE(object->assign(999, text.raw(), changed));
    EXPECT_TRUE(changed);

    std::vector<uint32_t> ids;
    object->forEachStored([&](uint32_t id, const Value&) { ids.push_back(id); });
    // Seven of these belong to the type. 1, Location and 999 were added by the test and must
    // appear at the start, in the middle and at the end.
    const std::vector<uint32_t> expected = {1,
                                            prop::kCovIncrement,
                                            prop::kDescription,
                                            prop::kEventState,
                                            prop::kLocation,
                                            prop::kOutOfService,
                                            prop::kPresentValue,
                                            prop::kReliability,
                                            prop::kUnits,
                                            999};
    EXPECT_EQ(ids, expected);
    // The values are read again after the additions, to show that each one is still found under
    // its own identifier.
    EXPECT_EQ(*object->find(prop::kUnits), Value::Enumerated(62));
    EXPECT_EQ(object->find(prop::kLocation)->text(), "hall");
    EXPECT_EQ(*object->find(prop::kPresentValue), real);
    EXPECT_EQ(object->find(999)->text(), "x");
}

// Names are found through the objects that hold them: every lookup agrees
// with a plain map through creations, removals and renames, across growth
// of the index and removals inside runs of colliding entries.
TEST(ObjectDatabase, NameLookupsFollowCreationsRemovalsAndRenames) {
    ObjectDatabase db(10);
    // The two maps mirror each other and must be updated together, since one answers whether a
    // name is taken and the other whether an instance is.
    std::map<std::string, uint32_t> expected; // name -> instance
    std::map<uint32_t, std::string> names;    // instance -> name
    // The fixed seed gives the same 6000 steps on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int step = 0; step < 6000; ++step) {
        const uint32_t instance = random() % 700;
        const std::string name = "N" + std::to_string(random() % 900);
        switch (random() % 3) {
        case 0: {
            const CreateStatus status = db.create(object_type::kAnalogValue, instance, name);
            // The instance is checked before the name: when both are taken, the expected answer is
            // Exists and not DuplicateName.
            if (names.count(instance)) {
                EXPECT_EQ(status, CreateStatus::Exists);
            } else if (expected.count(name)) {
                EXPECT_EQ(status, CreateStatus::DuplicateName);
            } else {
                ASSERT_EQ(status, CreateStatus::Created);
                expected[name] = instance;
                names[instance] = name;
            }
            break;
        }
        case 1:
            EXPECT_EQ(db.remove(object_type::kAnalogValue, instance), names.count(instance) == 1);
            if (names.count(instance)) {
                // The name is looked up through names, so that entry can only be erased
                // afterwards.
                expected.erase(names[instance]);
                names.erase(instance);
            }
            break;
        default:
            if (BacnetObject* object = db.find(object_type::kAnalogValue, instance)) {
                // A name held by the object itself isn't taken, so renaming to the current name
                // must succeed.
                const bool taken = expected.count(name) && expected[name] != instance;
                EXPECT_EQ(db.rename(*object, name), taken ? CreateStatus::DuplicateName : CreateStatus::Created);
                if (!taken) {
                    // The old name is erased before the new one is entered. When both are the
                    // same, the reverse order would drop the name from the map.
                    expected.erase(names[instance]);
                    expected[name] = instance;
                    names[instance] = name;
                }
            }
        }
    }
    // All 900 possible names are looked up, so names that were removed or renamed away must be
    // gone as surely as the present ones are found.
    for (int n = 0; n < 900; ++n) {
        const std::string name = "N" + std::to_string(n);
        const BacnetObject* found = db.findByName(name);
        auto it = expected.find(name);
        ASSERT_EQ(found != nullptr, it != expected.end()) << name;
        if (found) {
            EXPECT_EQ(found->instance(), it->second);
            EXPECT_EQ(found->name(), name);
        }
    }
    // The device is found by name like the other objects, and 6000 steps on analog values must not
    // have disturbed it.
    EXPECT_EQ(db.findByName(db.device().name()), &db.device());
}

} // namespace
