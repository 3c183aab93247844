/*
 * Checks FlatHashMap against std::unordered_map over long random sequences of inserts, erases and
 * lookups, once with a spreading hash and once with one that collides heavily. A second test
 * covers erase_if and reuse after clear. The seeds are fixed, so a failing step can be repeated.
 */
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "engine/flat_hash_map.h"

namespace {

// A hash that sends keys to few home slots, so probe runs wrap and erase
// has to shift entries back across the end of the array.
struct CollidingHash {
    // The remainder keeps the sign of v, so there are at most 13 different hashes; 3 gives 22, and
    // -6 wraps round to a huge size_t.
    size_t operator()(int32_t v) const noexcept { return static_cast<size_t>(v % 7) * 3 + 13; }
};

template <class Hash>
void CheckAgainstReference(uint32_t seed, int keyRange)
{
    FlatHashMap<int32_t, int32_t, Hash> map;
    std::unordered_map<int32_t, int32_t> reference;
    std::mt19937 rng(seed);
    for (int step = 0; step < 20000; ++step) {
        // Centres the keys on zero: a range of 200 gives -100 to 99.
        int32_t key = static_cast<int32_t>(rng() % static_cast<uint32_t>(keyRange)) - keyRange / 2;
        switch (rng() % 3) {
        case 0:
            map[key] = step;
            reference[key] = step;
            break;
        case 1:
            ASSERT_EQ(map.erase(key), reference.erase(key) == 1) << "step " << step;
            break;
        default: {
            const int32_t* found = map.find(key);
            auto it = reference.find(key);
            ASSERT_EQ(found != nullptr, it != reference.end()) << "step " << step;
            if (found) {
                ASSERT_EQ(*found, it->second);
            }
        }
        }
        ASSERT_EQ(map.size(), reference.size());
    }
    size_t visited = 0;
    // at() throws for a key the reference lacks, and the count shows entries skipped or visited
    // twice.
    map.ForEach([&](int32_t k, int32_t v) {
        ++visited;
        EXPECT_EQ(reference.at(k), v);
    });
    EXPECT_EQ(visited, reference.size());
}

struct MixHash {
    size_t operator()(int32_t v) const noexcept { return static_cast<size_t>(MixBits(uint32_t(v))); }
};

} // namespace

TEST(FlatHashMapTest, MatchesAReferenceMapUnderInsertEraseAndLookup)
{
    CheckAgainstReference<MixHash>(1, 3000);
    CheckAgainstReference<CollidingHash>(2, 200);
}

TEST(FlatHashMapTest, EraseIfAndClear)
{
    FlatHashMap<int32_t, int32_t, MixHash> map;
    for (int i = 0; i < 1000; ++i)
        map[i] = i % 3;
    map.erase_if([](int32_t, int32_t v) { return v == 0; });
    // 0, 3, up to 999 are 334 multiples of three, which leaves 666.
    EXPECT_EQ(map.size(), 666u);
    EXPECT_FALSE(map.contains(3));
    EXPECT_TRUE(map.contains(4));
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find(4), nullptr);
    map[5] = 1;
    EXPECT_EQ(*map.find(5), 1);
}
