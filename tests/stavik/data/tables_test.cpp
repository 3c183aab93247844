/*
 * Checks the sorted table: order, lookup by key, duplicates, removal and refused arguments. Most
 * tests store small heap items whose destroy function records each payload, so they can tell which
 * element the table gave up and when. The table takes over the elements inserted into it and
 * destroys them on removal, replacement or deletion. The last test stores object records instead,
 * with the library's own free function as destroy function.
 */
#include <gtest/gtest.h>

#include <vector>

#include "stavik.h"

namespace {

// The key alone decides the order; the payload tells two items with equal keys apart.
struct Item {
    int key;
    int payload;
};

// Payloads in the order of destruction. It is global because the destroy function receives nothing
// but the element.
std::vector<int> g_destroyed;

void DestroyItem(void* element) {
    g_destroyed.push_back(static_cast<Item*>(element)->payload);
    delete static_cast<Item*>(element);
}

int CompareItems(const void* a, const void* b) {
    const int ka = static_cast<const Item*>(a)->key, kb = static_cast<const Item*>(b)->key;
    // Gives -1, 0 or 1: when ka is not smaller, the comparison ka > kb itself supplies the 1 or
    // the 0.
    return ka < kb ? -1 : ka > kb;
}

struct Tables : ::testing::Test {
    // The list outlives a single test, so it is emptied before each one.
    void SetUp() override { g_destroyed.clear(); }
};

TEST_F(Tables, KeepsOrderAndFindsByKey) {
    StavikTable* table = stavik_st_create(8, DestroyItem, 1, CompareItems, 0, 0);
    ASSERT_NE(table, nullptr);
    for (int key : {50, 10, 40, 20, 30}) ASSERT_NE(stavik_st_insert(table, new Item{key, key}, 0, 0), nullptr);
    ASSERT_EQ(stavik_st_size(table), 5);
    // Sorted, the keys are 10 to 50, so index i must hold 10 * (i + 1); index 3, for instance,
    // holds 40.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<Item*>(stavik_item_by_index(table, 0, i))->key, 10 * (i + 1));
    EXPECT_EQ(stavik_item_by_index(table, 0, 5), nullptr);
    EXPECT_EQ(stavik_item_by_index(table, 0, -1), nullptr);
    // A probe on the stack is enough, since lookup only compares. The payload 40 found below shows
    // that the stored item is returned and not the probe.
    Item key{40, 0};
    EXPECT_EQ(static_cast<Item*>(stavik_st_find_by_index(table, &key, 0))->payload, 40);
    key.key = 41;
    EXPECT_EQ(stavik_st_find_by_index(table, &key, 0), nullptr);
    // Key 41 is not in the table, so removal reports failure with a nonzero result; removing 20
    // below gives 0.
    EXPECT_NE(stavik_st_remove(table, &key), 0);
    key.key = 20;
    EXPECT_EQ(stavik_st_remove(table, &key), 0);
    EXPECT_EQ(g_destroyed, std::vector<int>{20});
    stavik_st_remove_all(table);
    EXPECT_EQ(stavik_st_size(table), 0);
    // One item from the single removal and four from emptying the table.
    EXPECT_EQ(g_destroyed.size(), 5u);
    stavik_st_delete(table);
}

TEST_F(Tables, EqualKeyKeepsTheStoredElementUnlessReplacing) {
    StavikTable* keep = stavik_st_create(8, DestroyItem, 1, CompareItems, 0, 0);
    auto* first = new Item{1, 100};
    ASSERT_EQ(stavik_st_insert(keep, first, 0, 0), first);
    // The table keeps the first item and returns it, and destroys the new one. After an insert,
    // callers must go on with the returned pointer, as their own may be gone.
    EXPECT_EQ(stavik_st_insert(keep, new Item{1, 200}, 0, 0), first);
    EXPECT_EQ(g_destroyed, std::vector<int>{200});
    EXPECT_EQ(stavik_st_size(keep), 1);
    stavik_st_delete(keep);

    g_destroyed.clear();
    StavikTable* replace = stavik_st_create(8, DestroyItem, 1, CompareItems, 1, 0);
    stavik_st_insert(replace, new Item{1, 100}, 0, 0);
    auto* second = new Item{1, 200};
    // With the fifth argument set to 1 the new item wins, and the old one is destroyed during the
    // insert.
    EXPECT_EQ(stavik_st_insert(replace, second, 0, 0), second);
    EXPECT_EQ(g_destroyed, std::vector<int>{100});
    stavik_st_delete(replace);
    // Deleting the table destroys the item it still holds.
    EXPECT_EQ(g_destroyed, (std::vector<int>{100, 200}));
}

TEST_F(Tables, AscendingRunsAndStragglersStaySortedAndUnique) {
    StavikTable* table = stavik_st_create(8, DestroyItem, 1, CompareItems, 0, 0);
    for (int key = 0; key < 1000; key += 2) stavik_st_insert(table, new Item{key, key}, 0, 0);
    for (int key : {999, 1, 998, 0, 500, 501, 3, 1000}) stavik_st_insert(table, new Item{key, -1}, 0, 0);
    // 500 even keys from 0 to 998, plus the five new ones 999, 1, 501, 3 and 1000.
    ASSERT_EQ(stavik_st_size(table), 500 + 5);
    for (int i = 1; i < stavik_st_size(table); ++i)
        ASSERT_LT(static_cast<Item*>(stavik_item_by_index(table, 0, i - 1))->key,
                  static_cast<Item*>(stavik_item_by_index(table, 0, i))->key);
    EXPECT_EQ(g_destroyed.size(), 3u);  // 998, 0 and 500 were there already
    stavik_st_delete(table);
}

TEST_F(Tables, RefusesWhatItCannotHold) {
    // A zero third argument or a missing compare function gives no table at all.
    EXPECT_EQ(stavik_st_create(8, DestroyItem, 0, CompareItems, 0, 0), nullptr);
    EXPECT_EQ(stavik_st_create(8, DestroyItem, 1, nullptr, 0, 0), nullptr);
    StavikTable* table = stavik_st_create(8, DestroyItem, 1, CompareItems, 0, 0);
    EXPECT_EQ(stavik_st_insert(table, nullptr, 0, 0), nullptr);
    // A null table is tolerated by insert, size and delete alike.
    EXPECT_EQ(stavik_st_insert(nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(stavik_st_size(nullptr), 0);
    EXPECT_EQ(stavik_st_find_by_index(table, nullptr, 0), nullptr);
    stavik_st_delete(table);
    stavik_st_delete(nullptr);
}

TEST(ObjectTables, RecordsAsElements) {
    // Sorts by object type, then by instance; the device instance plays no part. The lambda
    // captures nothing, so it can be passed as a plain function pointer.
    auto compare = [](const void* a, const void* b) {
        const auto* x = static_cast<const StavikObject*>(a);
        const auto* y = static_cast<const StavikObject*>(b);
        if (x->object_type != y->object_type) return x->object_type < y->object_type ? -1 : 1;
        return x->object_instance < y->object_instance ? -1 : x->object_instance > y->object_instance;
    };
    StavikTable* table = stavik_st_create(104, stavik_object_free_ex, 1, compare, 0, 0);
    // Instances go in from 99 down to 0, so each new record belongs in front of all the others.
    for (int i = 0; i < 100; ++i) stavik_st_insert(table, stavik_object_alloc(0, 2, 99 - i), 0, 0);
    StavikObjectKey key{0, 2, 42};
    // The compare function reads its arguments as records, so the key must first become a full
    // record. The probe stays with the caller and is freed here.
    StavikObject* probe = stavik_object_alloc_ex(&key);
    EXPECT_EQ(static_cast<StavikObject*>(stavik_st_find_by_index(table, probe, 0))->object_instance, 42);
    stavik_object_free_ex(probe);
    EXPECT_EQ(stavik_object_alloc_ex(nullptr), nullptr);
    stavik_st_delete(table);
}

}  // namespace
