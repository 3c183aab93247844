// Lookups through a cursor give the same objects as plain lookups, whatever
// the order of the identifiers, and follow creations and removals.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/bacnet_enums.h"
#include "objects/object_database.h"

namespace {

using namespace stavik;

TEST(ObjectDatabase, CursorLookupsMatchPlainLookupsInAnyOrder) {
    ObjectDatabase db(10);
    for (uint32_t i = 1; i <= 20; i += 2)
        ASSERT_EQ(db.create(object_type::kAnalogValue, i, "AV " + std::to_string(i)), CreateStatus::Created);
    ASSERT_EQ(db.create(object_type::kAnalogInput, 5, "AI 5"), CreateStatus::Created);

    using Key = std::pair<uint32_t, uint32_t>;
    const std::vector<std::vector<Key>> orders = {
        {{2, 1}, {2, 1}, {2, 3}, {2, 5}, {2, 9}, {2, 19}},   // repeats and skips
        {{2, 19}, {2, 1}, {0, 5}, {2, 7}, {8, 10}},           // backwards and across types
        {{2, 2}, {2, 3}, {2, 4}, {2, 21}, {2, 5}, {0, 6}},    // identifiers without an object
        {{1023, 4194303}, {2, 1}, {2000, 1}, {2, 4194304}},   // edges and out of range
    };
    for (const auto& order : orders) {
        ObjectDatabase::Cursor cursor;
        for (const auto& [type, instance] : order)
            EXPECT_EQ(db.find(type, instance, cursor), db.find(type, instance)) << type << " " << instance;
    }

    ObjectDatabase::Cursor cursor;
    EXPECT_NE(db.find(object_type::kAnalogValue, 3, cursor), nullptr);
    ASSERT_EQ(db.create(object_type::kAnalogValue, 4, "AV 4"), CreateStatus::Created);
    const BacnetObject* created = db.find(object_type::kAnalogValue, 4, cursor);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->name(), "AV 4");
    ASSERT_TRUE(db.remove(object_type::kAnalogValue, 5));
    EXPECT_EQ(db.find(object_type::kAnalogValue, 5, cursor), nullptr);
    EXPECT_EQ(db.find(object_type::kAnalogValue, 7, cursor), db.find(object_type::kAnalogValue, 7));
}

} // namespace
