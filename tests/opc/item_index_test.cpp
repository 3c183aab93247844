/*
 * Puts OpcItemIndex and a std::map through the same 40000 random inserts, erases and lookups and
 * requires the same answers and size from both at each step. The generator has a fixed seed, so
 * the step printed by a failed check leads back to the same sequence. At the end the index is
 * looked up by each name, then emptied by erasing what the map holds.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "opc/opc_item_index.h"

// Inserts, lookups and removals against a std::map, through growth and the
// compaction of removed names' text.
TEST(OpcItemIndex, FindsWhatAMapFindsThroughGrowthRemovalAndCompaction)
{
    // The length is given because a plain C string would stop at the NUL and equal "a", which is
    // also in the list.
    const std::string withNul("a\0b", 3);
    std::vector<std::string> names = {"Plant.Boiler1.Temperature", "plant.boiler1.temperature", "", withNul,
                                      std::string("a\0c", 3), "a", "Plant.Boiler1.Temp", std::string(300, 'x')};
    for (int i = 0; i < 3000; ++i)
        names.push_back("Huge.Block" + std::to_string(i / 100) + ".Item" + std::to_string(i % 100));
    OpcItemIndex index;
    std::map<std::string, int32_t> model;
    std::mt19937 random(7);
    for (int step = 0; step < 40000; ++step) {
        const std::string& name = names[random() % names.size()];
        const bool present = model.count(name) != 0;
        switch (random() % 3) {
        case 0:
            // Insert is called only for a name that is absent, so inserting a duplicate is not
            // covered here.
            if (!present) {
                index.Insert(name, step);
                model[name] = step;
            }
            break;
        case 1:
            ASSERT_EQ(index.Erase(name), present) << step;
            model.erase(name);
            break;
        default: {
            const int32_t* handle = index.Find(name);
            ASSERT_EQ(handle != nullptr, present) << step;
            if (handle) {
                EXPECT_EQ(*handle, model[name]) << step;
            }
        }
        }
        ASSERT_EQ(index.size(), model.size());
    }
    for (const std::string& name : names) {
        const int32_t* handle = index.Find(name);
        ASSERT_EQ(handle != nullptr, model.count(name) != 0) << name;
        if (handle) {
            EXPECT_EQ(*handle, model[name]);
        }
    }
    for (const auto& [name, handle] : model)
        EXPECT_TRUE(index.Erase(name));
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.Find("a"), nullptr);
}
