// Tag and value codec: round trips of every application type, the tag
// header forms, and refusal of cut or hostile input.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/tag_codec.h"
#include "codec/value_codec.h"
#include "data/value.h"
#include "objects/value.h"

namespace stavik::codec {
namespace {

// Checks the codec that turns values into BACnet tags and back. Known values are compared with
// exact wire bytes, other values make a round trip through DecodeValueField, and damaged input has
// to be refused by Reader or by the decoder. Encode is the common way in: it writes a Value into a
// byte vector through Writer. Decoded values may own memory, so the tests pass them to
// data::ClearValue.
std::vector<uint8_t> Encode(const Value& v) {
    std::vector<uint8_t> out;
    Writer w(out);
    EXPECT_TRUE(EncodeValue(w, v.raw()));
    return out;
}

// Integers take the fewest bytes that keep their value: 72 needs one, 0x10000 three, and -129 two,
// because one signed byte ends at -128.
TEST(TagCodec, EncodesKnownWireForms) {
    struct Case {
        const char* what;
        Value value;
        std::vector<uint8_t> wire;
    };
    // An object id packs the type above a 22-bit instance, so 8 and 1234 become 0x020004D2. Bit
    // strings start with the count of unused bits and are sent from the top bit down, so bit 1 of
    // four flags gives 0x40.
    const Case cases[] = {
        {"null", Value::Null(), {0x00}},
        {"true", Value::Boolean(true), {0x11}},
        {"unsigned 1 byte", Value::Unsigned(72), {0x21, 72}},
        {"unsigned 3 bytes", Value::Unsigned(0x10000), {0x23, 0x01, 0x00, 0x00}},
        {"signed -1", Value::Signed(-1), {0x31, 0xFF}},
        {"signed -129", Value::Signed(-129), {0x32, 0xFF, 0x7F}},
        {"real 1.0", Value::Real(1.0f), {0x44, 0x3F, 0x80, 0x00, 0x00}},
        {"enumerated", Value::Enumerated(1), {0x91, 0x01}},
        {"object id", Value::ObjectId(8, 1234), {0xC4, 0x02, 0x00, 0x04, 0xD2}},
        {"text", Value::Text("AB"), {0x73, 0x00, 'A', 'B'}},
        {"4 status flags", Value::Bits(4, 0x2), {0x82, 0x04, 0x40}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encode(c.value), c.wire) << c.what;
}

TEST(TagCodec, RoundTripsThroughValueField) {
    // Several values sit at length limits: -8388609 is one below what three bytes hold, and 300
    // characters need the extended length form.
    const Value values[] = {Value::Null(),           Value::Boolean(false), Value::Unsigned(4194303),
                            Value::Signed(-8388609), Value::Real(-2.5f),     Value::Enumerated(95),
                            Value::ObjectId(2, 7),   Value::Text(std::string(300, 'x')),
                            Value::Bits(41, 0x12345), Value::Date({126, 12, 18, 5})};
    for (const auto& v : values) {
        const auto wire = Encode(v);
        BACnetData back{};
        ASSERT_TRUE(DecodeValueField(wire, back)) << v.tag();
        EXPECT_TRUE(ValuesEqual(back, v.raw())) << v.tag();
        data::ClearValue(back);
    }
}

TEST(TagCodec, ExtendedLengthsAndTagNumbers) {
    std::vector<uint8_t> out;
    Writer w(out);
    // Lengths above 65535 are marked by 0xFF and follow in four bytes; 70000 is 0x00011170.
    w.tag(20, true, 70000); // tag number above 14 and a 4-byte length
    EXPECT_EQ(out, (std::vector<uint8_t>{0xFD, 20, 0xFF, 0x00, 0x01, 0x11, 0x70}));
    Reader r(out);
    Tag t;
    ASSERT_TRUE(r.readTag(t));
    EXPECT_EQ(t.number, 20);
    EXPECT_TRUE(t.context);
    EXPECT_EQ(t.length, 70000u);
    std::span<const uint8_t> content;
    // Only the header was written. Reading it works, but asking for the content fails and leaves
    // the reader in its failed state.
    EXPECT_FALSE(r.readContent(t.length, content)); // the content is not there
    EXPECT_FALSE(r.ok());
}

TEST(TagCodec, RefusesMalformedInput) {
    const std::vector<std::vector<uint8_t>> bad = {
        {},                       // nothing
        {0x44, 0x3F, 0x80},       // real cut short
        {0x25},                   // extended length missing
        {0x25, 0xFE, 0x01},       // 2-byte length cut
        {0x16},                   // application tag with lvt 6
        {0x13},                   // boolean with a value above 1
        {0xF1},                   // extended tag number missing
        {0x3E, 0x21, 0x01},       // opening tag never closed
        {0x3E, 0x4F},             // closed by another tag number
        {0x75, 0x03, 0x00, 'a'},  // string shorter than its length
        {0xD1, 0x00},             // reserved application tag 13
    };
    for (const auto& b : bad) {
        Reader r(b);
        BACnetData v{};
        // One refusal among the three steps is enough, since a fault may pass one of them and be
        // caught by the next.
        EXPECT_FALSE(r.skipElement() && r.atEnd() && DecodeValueField(b, v)) << b.size();
        // The value starts zeroed, so clearing it is valid even when decoding was never reached.
        data::ClearValue(v);
    }
}

// The 5000 opening tags are all matched by closing tags, so depth is the only reason to refuse. A
// reader that called itself for each level would use stack in proportion to the input.
TEST(TagCodec, DeepNestingIsRefusedWithoutRecursion) {
    std::vector<uint8_t> deep;
    for (int i = 0; i < 5000; ++i)
        deep.push_back(0x0E);
    for (int i = 0; i < 5000; ++i)
        deep.push_back(0x0F);
    Reader r(deep);
    EXPECT_FALSE(r.skipElement());
}

TEST(TagCodec, SeveralPrimitivesBecomeAListAndContextTagsStayEncoded) {
    const std::vector<uint8_t> two = {0x21, 0x01, 0x21, 0x02};
    BACnetData list{};
    ASSERT_TRUE(DecodeValueField(two, list));
    EXPECT_EQ(list.tag, STAVIK_TYPE_LIST_ANY);
    EXPECT_EQ(list.u.list.count, 2u);
    data::ClearValue(list);

    // Context tags cannot be given a type without knowing the property, so the bytes are kept as
    // they are and must encode again unchanged.
    const std::vector<uint8_t> constructed = {0x09, 0x01, 0x1E, 0x21, 0x05, 0x1F};
    BACnetData raw{};
    ASSERT_TRUE(DecodeValueField(constructed, raw));
    EXPECT_EQ(raw.tag, STAVIK_TYPE_ENCODED);
    std::vector<uint8_t> again;
    Writer w(again);
    ASSERT_TRUE(EncodeValue(w, raw));
    EXPECT_EQ(again, constructed);
    data::ClearValue(raw);
}

} // namespace
} // namespace stavik::codec
