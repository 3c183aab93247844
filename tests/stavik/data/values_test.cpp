/*
 * Checks the tagged value type on which the other data structures rest: starting and clearing each
 * type, deep copies, list access, conversion to numbers and text, and the zeroed memory
 * underneath. A value's tag decides which union member counts, so the tests set the tag together
 * with its member. Values holding strings or lists own memory and are cleared at the end, while
 * octets that point to a local array are not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_values.h"

namespace {

// The parameter is the type's tag number.
struct Initialised : ::testing::TestWithParam<uint32_t> {};

TEST_P(Initialised, EveryKnownTypeStartsEmptyAndClearsToZero) {
    BACnetData value{};
    ASSERT_EQ(stavik_initialize_data(&value, GetParam()), 0);
    EXPECT_EQ(value.tag, GetParam());
    // A priority array is born with its 16 elements, each NULL; other list types start with none
    // and grow by appending.
    if (GetParam() == STAVIK_TYPE_PRIORITY_ARRAY) {
        ASSERT_EQ(value.u.list.count, 16u);
        EXPECT_EQ(stavik_get_element_from_bacnet_array(&value, 15)->tag, uint32_t(STAVIK_TYPE_NULL));
    } else if (stavik_is_list_type(GetParam())) {
        EXPECT_EQ(value.u.list.count, 0u);
    }
    stavik_ClearBACnetDataType(&value);
    const BACnetData zero{};
    // Compares the whole structure, so a pointer or length left behind in the union is noticed
    // even though the tag is 0.
    EXPECT_EQ(std::memcmp(&value, &zero, sizeof value), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, Initialised,
                         ::testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 58u,
                                           64u, 65u, 70u, 71u, 84u, 87u, 95u, 106u, 111u));

TEST(Values, ListTypeRanges) {
    for (uint32_t type = 0; type < 130; ++type) {
        // The list types come in blocks with gaps between them: 65 is a list, 66 to 69 are not, 70
        // is again.
        const bool expected = (type >= 58 && type <= 65) || (type >= 70 && type <= 84) ||
                              (type >= 87 && type <= 89) || (type >= 93 && type <= 95) || type == 106 || type == 111;
        EXPECT_EQ(stavik_is_list_type(type) != 0, expected) << type;
    }
    BACnetData value{};
    // Tags 16 and 66 are not known types. Besides failing, the calls must leave the value empty.
    EXPECT_NE(stavik_initialize_data(&value, 16), 0);
    EXPECT_NE(stavik_initialize_data(&value, 66), 0);
    EXPECT_EQ(value.tag, 0u);
}

TEST(Values, DeepCopyOfNestedListsOwnsItsOwnBlocks) {
    BACnetData strings{};
    ASSERT_EQ(stavik_initialize_data(&strings, STAVIK_TYPE_LIST_CHARACTER_STRING), 0);
    for (const char* text : {"TYPE=BACNETIP;", "TYPE=BACNETMSTP;"}) {
        BACnetData element = TextValue(text);
        ASSERT_NE(stavik_set_element_in_bacnet_array(&strings, &element), nullptr);
        stavik_ClearBACnetDataType(&element);
    }
    BACnetData mixed{};
    ASSERT_EQ(stavik_initialize_data(&mixed, STAVIK_TYPE_LIST_ANY), 0);
    BACnetData octets{};
    octets.tag = STAVIK_TYPE_OCTET_STRING;
    uint8_t bytes[] = {1, 2, 0xAB};
    octets.u.octets = {3, 0, bytes};
    // A list of mixed type takes another list as an element, which gives the nested case that the
    // copy has to follow all the way down.
    ASSERT_NE(stavik_set_element_in_bacnet_array(&mixed, &strings), nullptr);
    ASSERT_NE(stavik_set_element_in_bacnet_array(&mixed, &octets), nullptr);

    BACnetData copy{};
    ASSERT_EQ(stavik_access_BACnetData(&copy, &mixed, -1, 1), 0);
    // Both sources are cleared before the copy is read, so a block still shared with them would
    // show up as freed memory or wrong text.
    stavik_ClearBACnetDataType(&mixed);
    stavik_ClearBACnetDataType(&strings);
    EXPECT_EQ(TextOf(copy), "{{TYPE=BACNETIP;,TYPE=BACNETMSTP;},0102AB}");

    BACnetData second{};
    // An index picks one element, here the octets at position 1, where -1 above took the whole
    // value.
    ASSERT_EQ(stavik_access_BACnetData(&second, &copy, 1, 1), 0);
    EXPECT_EQ(second.tag, uint32_t(STAVIK_TYPE_OCTET_STRING));
    EXPECT_NE(second.u.octets.data, bytes);
    stavik_ClearBACnetDataType(&second);
    // The list has two elements, so index 2 is out of range and the target, cleared just before,
    // must stay empty.
    EXPECT_NE(stavik_access_BACnetData(&second, &copy, 2, 1), 0);
    EXPECT_EQ(second.tag, 0u);
    EXPECT_NE(stavik_access_BACnetData(&second, &copy, -1, 0), 0);
    stavik_ClearBACnetDataType(&copy);
}

TEST(Values, TypedListsRefuseForeignElements) {
    BACnetData ids{};
    ASSERT_EQ(stavik_initialize_data(&ids, STAVIK_TYPE_LIST_OBJECT_ID), 0);
    BACnetData real = RealValue(1.5f);
    // The list is bound to its element type: a real among object identifiers is refused and does
    // not count.
    EXPECT_EQ(stavik_set_element_in_bacnet_array(&ids, &real), nullptr);
    BACnetData id = ObjectIdValue(2, 7);
    EXPECT_NE(stavik_set_element_in_bacnet_array(&ids, &id), nullptr);
    // A zeroed element is accepted so that the caller can make it the type afterwards.
    BACnetData zero{};
    EXPECT_NE(stavik_set_element_in_bacnet_array(&ids, &zero), nullptr);
    // The identifier and the zeroed element; the refused real left no gap.
    EXPECT_EQ(ids.u.list.count, 2u);

    BACnetData priorities{};
    ASSERT_EQ(stavik_initialize_data(&priorities, STAVIK_TYPE_PRIORITY_ARRAY), 0);
    // The 16 slots are all there from the start, so appending fails even for a real, which is a
    // fitting value for a slot.
    EXPECT_EQ(stavik_set_element_in_bacnet_array(&priorities, &real), nullptr);

    BACnetData single = TextValue("x");
    // Appending to and indexing a value that is not a list both give null.
    EXPECT_EQ(stavik_set_element_in_bacnet_array(&single, &id), nullptr);
    EXPECT_EQ(stavik_get_element_from_bacnet_array(&single, 0), nullptr);
    // Valid positions run from 0 to count - 1, here 0 and 1.
    EXPECT_EQ(stavik_get_element_from_bacnet_array(&ids, -1), nullptr);
    EXPECT_EQ(stavik_get_element_from_bacnet_array(&ids, 2), nullptr);
    for (BACnetData* value : {&ids, &priorities, &single}) stavik_ClearBACnetDataType(value);
}

TEST(Values, AppendManyKeepsEveryElement) {
    BACnetData list{};
    ASSERT_EQ(stavik_initialize_data(&list, STAVIK_TYPE_LIST_OBJECT_ID), 0);
    // Enough appends to outgrow any small first block; the first and last elements checked below
    // show that growing moved the contents correctly.
    for (uint32_t i = 0; i < 1000; ++i) {
        BACnetData id = ObjectIdValue(0, i);
        ASSERT_NE(stavik_set_element_in_bacnet_array(&list, &id), nullptr);
    }
    ASSERT_EQ(list.u.list.count, 1000u);
    EXPECT_EQ(stavik_get_element_from_bacnet_array(&list, 999)->u.object_id.instance, 999u);
    EXPECT_EQ(stavik_get_element_from_bacnet_array(&list, 0)->u.object_id.instance, 0u);
    stavik_ClearBACnetDataType(&list);
}

TEST(Values, AccessStringCopiesAndTerminates) {
    char raw[] = {'a', 'b', 'c'};  // no terminating zero
    BACnetData source{};
    source.tag = STAVIK_TYPE_CHARACTER_STRING;
    // Character set 5 and a length of 3 that counts no terminator. The copy adds the zero and
    // counts it, so its length becomes 4.
    source.u.string = {5, {}, 3, raw};
    BACnetData target{};
    ASSERT_EQ(stavik_access_string(&target, &source, 1), 0);
    EXPECT_EQ(target.tag, uint32_t(STAVIK_TYPE_CHARACTER_STRING));
    EXPECT_EQ(target.u.string.charset, 5);
    EXPECT_EQ(target.u.string.length, 4u);
    EXPECT_STREQ(target.u.string.data, "abc");
    // The string's block is released before the target is used again below.
    stavik_ClearCharacterString(&target.u.string);
    EXPECT_EQ(target.u.string.data, nullptr);

    BACnetData real = RealValue(1);
    EXPECT_NE(stavik_access_string(&target, &real, 1), 0);
    // The tag and the length of 3 stay as they were, so it is the missing text alone that causes
    // the refusal.
    source.u.string.data = nullptr;
    EXPECT_NE(stavik_access_string(&target, &source, 1), 0);
}

TEST(Values, NumbersOutOfValues) {
    // The two flags say whether each conversion must succeed; the number and code matter only
    // where their flag is set.
    struct Case {
        BACnetData value;
        bool real;
        float number;
        bool enumerated;
        uint32_t code;
    };
    auto make = [](uint32_t tag, auto setter) {
        // The setter receives the union, so each case fills just the member that belongs to its
        // tag.
        BACnetData value{};
        value.tag = tag;
        setter(value.u);
        return value;
    };
    // A code needs a value that fits an unsigned number: 2.5 is cut to 2, while -1, -3.25 and NaN
    // are refused. All of them still convert to a real, NaN included. Text is never parsed, not
    // even "12".
    const Case cases[] = {
        {RealValue(2.5f), true, 2.5f, true, 2},
        {make(STAVIK_TYPE_DOUBLE, [](auto& u) { u.double_value = -3.25; }), true, -3.25f, false, 0},
        {make(STAVIK_TYPE_UNSIGNED, [](auto& u) { u.unsigned_value = 7; }), true, 7, true, 7},
        {make(STAVIK_TYPE_SIGNED, [](auto& u) { u.signed_value = -1; }), true, -1, false, 0},
        {make(STAVIK_TYPE_ENUMERATED, [](auto& u) { u.enumerated = 1; }), true, 1, true, 1},
        {make(STAVIK_TYPE_BOOLEAN, [](auto& u) { u.boolean = 1; }), true, 1, true, 1},
        {RealValue(std::numeric_limits<float>::quiet_NaN()), true, 0, false, 0},
        {TextValue("12"), false, 0, false, 0},
        {BACnetData{}, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        float number = 0;
        uint32_t code = 0;
        EXPECT_EQ(stavik_access_real(&c.value, &number) == 0, c.real) << c.value.tag;
        // NaN is unequal even to itself, so for that case only the success of the call is checked.
        if (c.real && !std::isnan(number)) {
            EXPECT_EQ(number, c.number);
        }
        EXPECT_EQ(stavik_access_enumerated(&c.value, &code) == 0, c.enumerated) << c.value.tag;
        if (c.enumerated) {
            EXPECT_EQ(code, c.code);
        }
    }
    // Case 7 is the text, the one case that owns memory. The array is const, so a plain copy of
    // the structure is used to release the shared block. The index must follow if cases are added
    // before it.
    BACnetData text = cases[7].value;
    stavik_ClearBACnetDataType(&text);
}

TEST(Values, ReadableTextOfEveryType) {
    auto make = [](uint32_t tag, auto setter) {
        BACnetData value{};
        value.tag = tag;
        setter(value.u);
        return value;
    };
    BACnetData bits = make(STAVIK_TYPE_BIT_STRING, [](auto& u) {
        u.bits.bits_used = 4;
        // Bits count from the high end of the byte: 0x40 is 01000000, so of the four used bits
        // only the second is TRUE.
        u.bits.bytes[0] = 0x40;
    });
    // Years count from 1900, so 126 prints as 2026 and 100 as 2000. A 255 is a wildcard and prints
    // as a star, and the weekday is not shown. Reals use the short form: 0.1f gives 0.1, not the
    // longer digits of its exact value. 4194303 is 2^22 - 1, the highest instance number in
    // BACnet.
    const std::pair<BACnetData, std::string> cases[] = {
        {make(STAVIK_TYPE_NULL, [](auto&) {}), "NULL"},
        {make(STAVIK_TYPE_BOOLEAN, [](auto& u) { u.boolean = 1; }), "TRUE"},
        {make(STAVIK_TYPE_UNSIGNED, [](auto& u) { u.unsigned_value = 4294967295u; }), "4294967295"},
        {make(STAVIK_TYPE_SIGNED, [](auto& u) { u.signed_value = -12; }), "-12"},
        {RealValue(21.5f), "21.5"},
        {RealValue(0.1f), "0.1"},
        {make(STAVIK_TYPE_DOUBLE, [](auto& u) { u.double_value = 1e-7; }), "1e-07"},
        {make(STAVIK_TYPE_ENUMERATED, [](auto& u) { u.enumerated = 3; }), "3"},
        {bits, "{FALSE,TRUE,FALSE,FALSE}"},
        {make(STAVIK_TYPE_DATE, [](auto& u) { u.date = {126, 12, 18, 5}; }), "2026-12-18"},
        {make(STAVIK_TYPE_DATE, [](auto& u) { u.date = {255, 255, 1, 255}; }), "*-*-01"},
        {make(STAVIK_TYPE_TIME, [](auto& u) { u.time = {9, 5, 0, 255}; }), "09:05:00.*"},
        {make(STAVIK_TYPE_DATETIME, [](auto& u) { u.datetime = {{100, 1, 2, 7}, {23, 59, 59, 99}}; }),
         "2000-01-02 23:59:59.99"},
        {ObjectIdValue(8, 4194303), "(8,4194303)"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(TextOf(value), text) << value.tag;

    BACnetData empty{};
    EXPECT_EQ(stavik_string_get(&empty), nullptr);
    BACnetData unknown{};
    unknown.tag = 40;
    // A tag without a known type gives null just like an empty value, so callers must check before
    // using the text.
    EXPECT_EQ(stavik_string_get(&unknown), nullptr);
    BACnetData priorities{};
    stavik_initialize_data(&priorities, STAVIK_TYPE_PRIORITY_ARRAY);
    // Index 7 is the eighth slot, and a whole real prints without a decimal point, hence the plain
    // 4.
    stavik_get_element_from_bacnet_array(&priorities, 7)[0] = RealValue(4);
    EXPECT_EQ(TextOf(priorities), "{NULL,NULL,NULL,NULL,NULL,NULL,NULL,4,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL}");
    stavik_ClearBACnetDataType(&priorities);
}

TEST(Memory, BlocksAreZeroedAndInitIsCounted) {
    stavik_mem_init();
    // Counted twice, so the first stavik_mem_term below only undoes this second call.
    stavik_mem_init();
    auto* block = static_cast<unsigned char*>(stavik_malloc(64));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
    stavik_free(block);
    // Freeing null does nothing, as with the standard free.
    stavik_free(nullptr);
    stavik_mem_term();
    stavik_mem_term();
    stavik_mem_term();  // one more than init: harmless
}

}  // namespace
