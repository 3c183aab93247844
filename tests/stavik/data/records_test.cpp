/*
 * Checks object records: the sorted property items in their block, and the byte form that records
 * are written to and read from. FullDevice builds a well-filled record and Serialise turns a
 * record into a byte vector, so that tests can compare whole records by comparing bytes. Decoding
 * is tried with good payloads, with damaged ones built by hand and with one changed byte at each
 * position. Records from the alloc calls are released with stavik_object_free_ex, while decoded
 * records living on the stack have only their contents cleared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "data/object_record.h"
#include "test_values.h"

namespace {

// A Device record with every named block field and some properties set.
StavikObject* FullDevice() {
    StavikObject* record = stavik_object_alloc(0, 8, 1234);
    BACnetData name = TextValue("Halvorn OPC Client");
    // The string block moves into the record, which releases it later; that is why name is not
    // cleared here, unlike port below.
    record->object_name = name.u.string;
    StavikPropertyBlock* block = stavik_object_property_block(record);
    block->instance_set = 1;
    block->apdu_timeout = 2000;
    block->apdu_segment_timeout = 3000;
    block->apdu_retries = 3;
    block->trace_level = 2;
    stavik_initialize_data(&block->port_connect_strings, STAVIK_TYPE_LIST_CHARACTER_STRING);
    BACnetData port = TextValue("TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;");
    stavik_set_element_in_bacnet_array(&block->port_connect_strings, &port);
    // The list holds its own copy of the text, so the local value can be released at once.
    stavik_ClearBACnetDataType(&port);
    block->device_value = ObjectIdValue(8, 1234);
    BACnetData path = TextValue("/tmp/log.txt");
    block->file_path = path.u.string;
    BACnetData priorities{};
    stavik_initialize_data(&priorities, STAVIK_TYPE_PRIORITY_ARRAY);
    // The array already has its 16 elements, so the last one is written in place and the other 15
    // stay NULL.
    stavik_get_element_from_bacnet_array(&priorities, 15)[0] = RealValue(4.5f);
    stavik_property_set(block, 87, &priorities);
    stavik_ClearBACnetDataType(&priorities);
    BACnetData octets{};
    octets.tag = STAVIK_TYPE_ENCODED;
    octets.context = 3;
    uint8_t bytes[] = {0x21, 0x05};
    // These bytes live on this function's stack, so the record is only valid after the return
    // because setting the property copies them. For the same reason octets must not be cleared.
    octets.u.octets = {2, 0, bytes};
    stavik_property_set(block, 999, &octets);
    BACnetData real = RealValue(-2.25f);
    // Set last but sorted first: the items end up as 85, 87, 999, and the round trip test relies
    // on these positions.
    stavik_property_set(block, 85, &real);
    return record;
}

// Identifiers mostly ascending, as a fill walks them, with the walk restarted by
// smaller ones; every item stays unique, sorted and keeps its value.
TEST(Records, WalkedInsertionKeepsItemsSortedWhateverTheOrder) {
    // One purely ascending run, one that drops back at its end, and one with repeats and several
    // drops.
    const std::vector<std::vector<uint32_t>> orders = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
        {28, 36, 85, 87, 103, 104, 22},
        {85, 85, 28, 28, 111, 1, 200, 150, 150, 2},
    };
    for (const auto& order : orders) {
        StavikObject* record = stavik_object_alloc(1, 2, 3);
        StavikPropertyBlock* block = stavik_object_property_block(record);
        BACnetData seed = RealValue(-1.0f);
        stavik_property_set(block, 100, &seed); // an item the walk must step over
        // The second pass meets only identifiers that are already there, so it must find each of
        // them and add nothing.
        for (int pass = 0; pass < 2; ++pass) {
            // One position serves a whole pass and starts again at the front for the next pass.
            uint32_t from = 0;
            for (uint32_t id : order) {
                BACnetData* slot = stavik::data::FindOrAddPropertyFrom(*block, id, from);
                ASSERT_NE(slot, nullptr);
                *slot = RealValue(float(id));
            }
        }
        // The third order, for example, sorts and shrinks to 1, 2, 28, 85, 111, 150, 200; with the
        // seeded 100 in its place that makes 8 items.
        std::vector<uint32_t> expected(order);
        expected.push_back(100);
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        ASSERT_EQ(block->count, expected.size());
        for (uint32_t i = 0; i < block->count; ++i) {
            EXPECT_EQ(block->items[i].property_id, expected[i]);
            // The seed keeps its -1 only where the order does not write 100 itself; otherwise the
            // item holds its identifier as a number.
            const bool seeded = expected[i] == 100 && std::find(order.begin(), order.end(), 100u) == order.end();
            EXPECT_EQ(block->items[i].value.u.real, seeded ? -1.0f : float(expected[i]));
        }
        stavik_object_free_ex(record);
    }
}

// Copies the bytes out and releases the library's buffer, so callers have nothing to free. A
// failed write is reported as a test failure here.
std::vector<uint8_t> Serialise(const StavikObject* record) {
    StavikBuffer buffer{};
    EXPECT_EQ(stavik_object_to_bytes(&buffer, record), 0);
    std::vector<uint8_t> bytes(buffer.data, buffer.data + buffer.length);
    stavik_ClearBuffer(&buffer);
    EXPECT_EQ(buffer.data, nullptr);
    return bytes;
}

// Also for a block made with room for its first items, which then grow
// into a block of their own.
TEST(Records, PropertiesStaySortedAndFindable) {
    // Room 0 starts with a block that has no space for items, 2 is outgrown by the five properties
    // below, and 8 holds all six without growing.
    for (uint32_t room : {0u, 2u, 8u}) {
        SCOPED_TRACE(room);
        StavikObject* record = stavik_object_alloc(1, 2, 3);
        EXPECT_EQ(record->properties, nullptr);
        StavikPropertyBlock* block =
            room ? stavik::data::PropertyBlockOf(*record, room) : stavik_object_property_block(record);
        ASSERT_NE(block, nullptr);
        // Asking again gives the existing block, not a fresh one.
        EXPECT_EQ(stavik_object_property_block(record), block);
        EXPECT_EQ(block->capacity, room);
        // Out of order on purpose, and 85 comes twice, so six calls leave five items.
        for (uint32_t id : {85u, 28u, 111u, 77u, 85u, 36u}) {
            BACnetData value = RealValue(float(id));
            ASSERT_NE(stavik_property_set(block, id, &value), nullptr);
        }
        ASSERT_EQ(block->count, 5u);
        for (uint32_t i = 1; i < block->count; ++i)
            EXPECT_LT(block->items[i - 1].property_id, block->items[i].property_id);
        EXPECT_EQ(stavik_property_find(block, 111)->u.real, 111.0f);
        EXPECT_EQ(stavik_property_find(block, 112), nullptr);
        // A null value gives the property, made empty on demand, and keeps an existing value.
        EXPECT_EQ(stavik_property_set(block, 28, nullptr)->u.real, 28.0f);
        // Property 1 does not exist yet: it is added with tag 0, which raises the count from five
        // to six.
        EXPECT_EQ(stavik_property_set(block, 1, nullptr)->tag, 0u);
        EXPECT_EQ(block->count, 6u);
        BACnetData text = TextValue("replaced");
        stavik_property_set(block, 85, &text);
        // Cleared before the lookup, so the text found below must be the property's own copy.
        stavik_ClearBACnetDataType(&text);
        EXPECT_EQ(TextOf(*stavik_property_find(block, 85)), "replaced");
        stavik_object_free_ex(record);
    }
}

TEST(Serialise, RoundTripKeepsEveryPropertyAndNamedField) {
    StavikObject* original = FullDevice();
    // The original stays alive to the end, but all checks up to the second encoding read only the
    // decoded record.
    const std::vector<uint8_t> bytes = Serialise(original);

    StavikObject decoded{};
    ASSERT_EQ(stavik_bytes_to_object_ex(&decoded, bytes.data(), uint32_t(bytes.size())), 0);
    EXPECT_EQ(decoded.device_instance, 0);
    EXPECT_EQ(decoded.object_type, 8);
    EXPECT_EQ(decoded.object_instance, 1234);
    EXPECT_STREQ(decoded.object_name.data, "Halvorn OPC Client");
    ASSERT_NE(decoded.properties, nullptr);
    const StavikPropertyBlock& block = *decoded.properties;
    EXPECT_EQ(block.instance_set, 1u);
    EXPECT_EQ(block.apdu_timeout, 2000u);
    EXPECT_EQ(block.apdu_segment_timeout, 3000u);
    EXPECT_EQ(block.apdu_retries, 3u);
    EXPECT_EQ(block.trace_level, 2u);
    EXPECT_EQ(TextOf(block.port_connect_strings), "{TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;}");
    EXPECT_EQ(TextOf(block.device_value), "(8,1234)");
    EXPECT_STREQ(block.file_path.data, "/tmp/log.txt");
    ASSERT_EQ(block.count, 3u);
    // Items are in identifier order, so index 1 is property 87, the priority array, and index 2 is
    // property 999 with its context number.
    EXPECT_EQ(TextOf(block.items[1].value), "{NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,4.5}");
    EXPECT_EQ(block.items[2].value.context, 3u);
    // Encoding the decoded record again must give identical bytes, which also covers fields that
    // are not checked one by one above.
    EXPECT_EQ(Serialise(&decoded), bytes);
    // The decoded record itself is on the stack, so only what it owns is released; the original
    // was allocated and is freed whole.
    stavik_object_clear(&decoded);
    stavik_object_free_ex(original);

    StavikObject* bare = stavik_object_alloc(5, 2, 7);
    const std::vector<uint8_t> bareBytes = Serialise(bare);
    StavikObject back{};
    ASSERT_EQ(stavik_bytes_to_object_ex(&back, bareBytes.data(), uint32_t(bareBytes.size())), 0);
    // A record without a block comes back without one, not with an empty block.
    EXPECT_EQ(back.properties, nullptr);
    EXPECT_EQ(back.object_instance, 7);
    stavik_object_free_ex(bare);
}

TEST(Serialise, RefusedPayloadsLeaveTheRecordAsItWas) {
    StavikObject* original = FullDevice();
    const std::vector<uint8_t> good = Serialise(original);

    std::vector<std::vector<uint8_t>> bad;
    // Cuts at nothing at all, inside the four magic bytes, just past the flags, in the middle and
    // one byte before the end.
    for (size_t cut : {size_t(0), size_t(3), size_t(8), good.size() / 2, good.size() - 1}) {
        bad.emplace_back(good.begin(), good.begin() + std::ptrdiff_t(cut));
    }
    // Each call damages a fresh copy, so exactly one byte differs from the good payload.
    auto withByte = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> copy = good;
        copy[at] = value;
        return copy;
    };
    bad.push_back(withByte(0, 'X'));   // magic
    bad.push_back(withByte(4, 2));     // version
    bad.push_back(withByte(6, 1));     // flags
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    bad.push_back(trailing);
    // A string length far beyond the payload (the name's length field).
    StavikObject* named = stavik_object_alloc(0, 8, 1234);
    std::vector<uint8_t> huge = Serialise(named);  // ends with the empty name and no block
    stavik_object_free_ex(named);
    // Takes off the one-byte name length and the block marker. The four bytes put in their place
    // carry seven bits each, low group first, and spell the length 268435455, with only three
    // bytes following.
    huge.resize(huge.size() - 2);
    huge.insert(huge.end(), {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0, 0});
    bad.push_back(huge);
    std::vector<uint8_t> overlong = Serialise(named = stavik_object_alloc(0, 2, 1));
    stavik_object_free_ex(named);
    // 0x80 says that another byte follows and adds no bits, and the 0x00 inserted after it ends
    // the number, so the value is still 0. Only the shortest spelling of a number may be accepted.
    overlong[11] = 0x80;  // status 0 spelt in two bytes
    overlong.insert(overlong.begin() + 12, 0x00);
    bad.push_back(overlong);

    StavikObject* target = stavik_object_alloc(9, 2, 9);
    BACnetData value = RealValue(1);
    stavik_property_set(stavik_object_property_block(target), 85, &value);
    // The target starts with a property of its own, so a decoder that clears or half fills it
    // before refusing would change these bytes.
    const std::vector<uint8_t> before = Serialise(target);
    // The same target goes through every refusal, so damage done by one payload would also show in
    // the rounds after it.
    for (const auto& payload : bad) {
        EXPECT_NE(stavik_bytes_to_object_ex(target, payload.data(), uint32_t(payload.size())), 0) << payload.size();
        EXPECT_EQ(Serialise(target), before);
    }
    // A good payload replaces the previous content (released, checked under the sanitizer).
    ASSERT_EQ(stavik_bytes_to_object_ex(target, good.data(), uint32_t(good.size())), 0);
    EXPECT_EQ(target->object_instance, 1234);
    stavik_object_free_ex(target);
    stavik_object_free_ex(original);
}

TEST(Serialise, EveryFlippedByteIsRefusedOrDecodedSafely) {
    StavikObject* original = FullDevice();
    const std::vector<uint8_t> good = Serialise(original);
    // A fixed seed makes the same changes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (size_t at = 0; at < good.size(); ++at) {
        std::vector<uint8_t> copy = good;
        // The mask lies between 1 and 255 and is never 0, so the byte always changes.
        copy[at] ^= uint8_t(1 + random() % 255);
        StavikObject decoded{};
        if (stavik_bytes_to_object_ex(&decoded, copy.data(), uint32_t(copy.size())) == 0) {
            // Some changes still give a valid record, such as another letter in a name. Such a
            // record must encode to the same length, which holds only if no number was accepted in
            // a longer spelling.
            EXPECT_EQ(Serialise(&decoded).size(), copy.size());
            stavik_object_clear(&decoded);
        }
    }
    stavik_object_free_ex(original);
}

TEST(Serialise, RecordsWithoutAByteFormAreRefused) {
    StavikObject* record = stavik_object_alloc(0, 2, 1);
    // A null value returns the empty slot, which is then given a bad tag directly, past any check
    // made when setting.
    BACnetData* slot = stavik_property_set(stavik_object_property_block(record), 85, nullptr);
    slot->tag = 40;  // no such type
    StavikBuffer buffer{};
    EXPECT_NE(stavik_object_to_bytes(&buffer, record), 0);
    // A refused record leaves nothing in the buffer, so the caller has nothing to release after a
    // failure.
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 0u);
    // Back to the empty tag, so that the record is in a known state when it is freed.
    slot->tag = 0;
    EXPECT_NE(stavik_object_to_bytes(&buffer, nullptr), 0);
    stavik_object_free_ex(record);
}

}  // namespace
