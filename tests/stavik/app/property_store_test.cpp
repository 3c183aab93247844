// The per-type property tables and the in-place store of numbers give what
// a plain scan of the definitions and the general value path give.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "codec/bacnet_enums.h"
#include "objects/object_database.h"
#include "objects/property_defs.h"

namespace {

using namespace stavik;

// For each object type, both lookups are compared with a linear search that is too simple to be
// wrong in the same way.
TEST(PropertyStore, IndexedLookupsMatchAScanOfTheDefinitions) {
    for (const ObjectTypeDef& type : AllTypeDefs()) {
        const auto stored = StoredPropertyIds(type);
        // The range takes in many identifiers that a type does not define, so the not-found
        // answers, null and -1, are checked as well.
        for (uint32_t id = 0; id < 1500; ++id) {
            const PropertyDef* scanned = nullptr;
            for (const auto& p : type.properties)
                if (p.id == id)
                    scanned = &p;
            // Compares addresses: the lookup must return the entry in the type's own table, not an
            // equal copy.
            EXPECT_EQ(FindPropertyDef(type, id), scanned) << type.type << " " << id;
            // Stays -1 for a property that is defined but not stored, as well as for an unknown
            // one.
            int slot = -1;
            for (size_t i = 0; i < stored.size(); ++i)
                if (stored[i] == id)
                    slot = static_cast<int>(i);
            EXPECT_EQ(StoredSlot(type, id), slot) << type.type << " " << id;
        }
    }
}

// The tag decides which argument is used: real for a Real, number for the other types. The one not
// used is ignored.
BACnetData Number(uint32_t tag, float real, uint32_t number = 0) {
    BACnetData d{};
    d.tag = tag;
    if (tag == STAVIK_TYPE_REAL)
        d.u.real = real;
    else
        d.u.unsigned_value = number;
    return d;
}

// Each write goes to two fresh objects, one through the type's definition and
// one through the general path; both report the same change and hold the same value.
TEST(PropertyStore, NumbersStoredInPlaceAsTheGeneralPathStoresThem) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Step {
        uint32_t property;
        BACnetData value;
    };
    // Each sequence starts on fresh objects and its steps build on each other. Repeated values
    // test the unchanged case, NaN twice tests a value that is not equal to itself, and -0 tests a
    // sign that plain comparison misses.
    const std::vector<std::vector<Step>> sequences = {
        {{prop::kPresentValue, Number(STAVIK_TYPE_REAL, 0.0f)}, {prop::kPresentValue, Number(STAVIK_TYPE_REAL, 1.5f)},
         {prop::kPresentValue, Number(STAVIK_TYPE_REAL, 1.5f)}, {prop::kPresentValue, Number(STAVIK_TYPE_REAL, 0.0f)}},
        {{prop::kPresentValue, Number(STAVIK_TYPE_REAL, -0.0f)}, {prop::kPresentValue, Number(STAVIK_TYPE_REAL, nan)},
         {prop::kPresentValue, Number(STAVIK_TYPE_REAL, nan)}, {prop::kPresentValue, Number(STAVIK_TYPE_REAL, 2.0f)}},
        {{prop::kReliability, Number(STAVIK_TYPE_ENUMERATED, 0, 0)},
         {prop::kReliability, Number(STAVIK_TYPE_ENUMERATED, 0, 7)},
         {prop::kReliability, Number(STAVIK_TYPE_ENUMERATED, 0, 7)},
         {prop::kReliability, Number(STAVIK_TYPE_ENUMERATED, 0, 0)}},
        {{prop::kUnits, Number(STAVIK_TYPE_ENUMERATED, 0, kNoUnits)},
         {prop::kUnits, Number(STAVIK_TYPE_UNSIGNED, 0, kNoUnits)}, // another tag: a change
         {prop::kUnits, Number(STAVIK_TYPE_ENUMERATED, 0, 62)}},
        {{prop::kOutOfService, [] {
              BACnetData d{};
              d.tag = STAVIK_TYPE_BOOLEAN;
              d.u.boolean = 1;
              return d;
          }()}},
    };
    for (size_t s = 0; s < sequences.size(); ++s) {
        // A new database for each sequence, so the first step always meets untouched objects.
        ObjectDatabase db(1);
        BacnetObject* viaDef = nullptr;
        BacnetObject* general = nullptr;
        ASSERT_EQ(db.create(object_type::kAnalogValue, 1, "a", &viaDef), CreateStatus::Created);
        ASSERT_EQ(db.create(object_type::kAnalogValue, 2, "b", &general), CreateStatus::Created);
        for (size_t i = 0; i < sequences[s].size(); ++i) {
            const Step& step = sequences[s][i];
            const PropertyDef* def = FindPropertyDef(viaDef->def(), step.property);
            ASSERT_NE(def, nullptr);
            bool changedViaDef = false, changedGeneral = false;
            // The same step by two routes: with the definition already looked up, and by property
            // identifier. The test asks that they agree, not which result is right.
            ASSERT_TRUE(viaDef->assign(*def, step.value, changedViaDef));
            ASSERT_TRUE(general->assign(step.property, step.value, changedGeneral));
            EXPECT_EQ(changedViaDef, changedGeneral) << s << " " << i;
            const Value* a = viaDef->find(step.property);
            const Value* b = general->find(step.property);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->tag(), b->tag()) << s << " " << i;
            // For the NaN steps this holds only if Value counts two NaNs as equal, which a float
            // comparison does not.
            EXPECT_TRUE(*a == *b) << s << " " << i;
            // 0 and -0 compare equal, so the sign has to be checked on its own.
            EXPECT_EQ(std::signbit(a->raw().u.real), std::signbit(b->raw().u.real)) << s << " " << i;
        }
    }
}

} // namespace
