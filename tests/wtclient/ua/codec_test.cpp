// Binary encoding of built-in types and NodeId texts.
#include <gtest/gtest.h>

#include "ua/binary_codec.h"
#include "ua/node_id_text.h"

namespace {

using namespace wt::ua;

// The ints let one list mix hex numbers, decimals and characters. Each is cast to its low eight
// bits, so a value above 255 would lose its upper part instead of being reported.
std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
    std::vector<uint8_t> out;
    for (int x : b)
        out.push_back(static_cast<uint8_t>(x));
    return out;
}

// The Encode overload for T does the work. The Writer is handed out and the bytes are returned
// from there, so out has to be declared before w.
template <class T> std::vector<uint8_t> Encoded(const T& v) {
    std::vector<uint8_t> out;
    Writer w(out);
    Encode(w, v);
    return out;
}

TEST(UaCodec, NodeIdUsesTheShortestEncodingAndRoundTrips) {
    // The rows go from the shortest form to the longest. 85 in namespace 0 takes one byte, and
    // 1000 takes two, low byte first (0xE8 0x03). Namespace 300 no longer fits one byte and
    // becomes 0x2C 0x01, and 70000 needs four. A string carries a four-byte length.
    struct {
        NodeId id;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {NodeId::Numeric(0, 85), Bytes({0x00, 85})},
        {NodeId::Numeric(2, 1000), Bytes({0x01, 2, 0xE8, 0x03})},
        {NodeId::Numeric(300, 70000), Bytes({0x02, 0x2C, 0x01, 0x70, 0x11, 0x01, 0x00})},
        {NodeId::String(1, "ab"), Bytes({0x03, 1, 0, 2, 0, 0, 0, 'a', 'b'})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encoded(c.id), c.bytes) << FormatNodeId(c.id);
        Reader r(c.bytes);
        EXPECT_EQ(DecodeNodeId(r), c.id);
        // Leftover bytes would be taken for the start of the next field in a longer message, so
        // the decoder has to stop exactly where the encoder did.
        EXPECT_EQ(r.remaining(), 0u);
    }
}

TEST(UaCodec, VariantScalarsArraysAndNestingRoundTrip) {
    std::vector<Variant> values = {
        Variant::Of(BuiltinType::Boolean, true),
        Variant::Of(BuiltinType::Int16, int16_t{-7}),
        Variant::Of(BuiltinType::UInt64, uint64_t{1} << 40),
        Variant::Of(BuiltinType::Float, 1.5f),
        Variant::Of(BuiltinType::String, std::string("text")),
        Variant::Of(BuiltinType::DateTime, int64_t{133000000000000000}),
        Variant::Of(BuiltinType::LocalizedText, LocalizedText{"en", "hi"}),
        Variant::Of(BuiltinType::NodeId, NodeId::String(3, "x")),
    };
    Variant arr;
    arr.type = BuiltinType::Int32;
    arr.isArray = true;
    arr.elements = {int32_t{1}, int32_t{2}, int32_t{3}};
    arr.dimensions = {3};
    values.push_back(arr);
    // A variant inside a variant is held through a shared_ptr. This one wraps a copy of the Int16
    // -7 above.
    values.push_back(Variant::Of(BuiltinType::Variant, std::make_shared<Variant>(values[1])));

    for (const auto& v : values) {
        std::vector<uint8_t> bytes = Encoded(v);
        Reader r(bytes);
        Variant back = DecodeVariant(r);
        // Comparing encodings covers value, elements and dimensions at once. Comparing the
        // variants directly would compare a nested one by its pointer.
        EXPECT_EQ(Encoded(back), bytes);
        EXPECT_EQ(back.type, v.type);
        EXPECT_EQ(r.remaining(), 0u);
    }
}

TEST(UaCodec, DataValueKeepsStatusAndTimes) {
    DataValue d;
    // Each part of a DataValue is optional and has its own flag. The two times differ so that
    // swapping them would show.
    d.hasValue = d.hasStatus = d.hasSourceTime = d.hasServerTime = true;
    d.value = Variant::Of(BuiltinType::Double, 2.5);
    d.status = 0x40000000;
    d.sourceTime = 1;
    d.serverTime = 2;
    std::vector<uint8_t> bytes = Encoded(d);
    Reader r(bytes);
    DataValue back = DecodeDataValue(r);
    EXPECT_EQ(std::get<double>(back.value.scalar), 2.5);
    EXPECT_EQ(back.status, 0x40000000u);
    EXPECT_EQ(back.sourceTime, 1);
    EXPECT_EQ(back.serverTime, 2);
}

TEST(UaCodec, MalformedInputIsRefusedWithoutLargeAllocation) {
    // In the first byte 0x80 marks an array and the low bits give the type, so 0x86 is an array of
    // Int32. Reserving room for its claimed count would take about 8 GB.
    std::vector<std::vector<uint8_t>> bad = {
        Bytes({0x06}),                               // Int32 truncated
        Bytes({0x86, 0xFF, 0xFF, 0xFF, 0x7F}),       // array of 2^31 Int32 in 5 bytes
        Bytes({0x0C, 0x10, 0x00, 0x00, 0x00, 'a'}),  // string longer than the input
        Bytes({0x3F}),                               // unknown built-in type
        Bytes({0x16, 0x00, 0x00, 0x07}),             // extension object encoding 7
        Bytes({0x11, 0x09}),                         // NodeId encoding 9
    };
    // 40 nested variants exceed the nesting limit.
    std::vector<uint8_t> deep(40, 0x18);
    // The innermost variant is an empty one, which makes the input complete: the refusal comes
    // from the depth, not from missing bytes.
    deep.push_back(0x00);
    bad.push_back(deep);
    for (const auto& b : bad) {
        Reader r(b);
        EXPECT_THROW(DecodeVariant(r), DecodeError);
    }
}

TEST(UaNodeIdText, ParsesAndFormatsEveryIdentifierKind) {
    for (const char* text : {"i=85", "ns=2;s=Plant.Boiler1.Temp", "ns=3;i=1001",
                             "ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", "ns=4;b=AQID", "s=a;b"}) {
        // Formatting has to give back the same text: namespace 0 is left out, and a semicolon
        // inside a string identifier, as in "s=a;b", stays part of it.
        auto id = ParseNodeId(text);
        ASSERT_TRUE(id) << text;
        EXPECT_EQ(FormatNodeId(id->id), text);
    }
    auto uri = ParseNodeId("nsu=urn:test;s=X");
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->namespaceUri, "urn:test");
    EXPECT_EQ(uri->id.text, "X");
    // Among these, 70000 is over the 16-bit namespace index, 99999999999 is over 32 bits, "b=AQI"
    // is not a whole group of four base64 characters, and "ns=2" has no identifier.
    for (const char* bad : {"", "x=1", "i=", "i=abc", "ns=;i=1", "ns=70000;i=1", "nsu=;i=1", "g=1234",
                            "b=AQI", "ns=2", "i=99999999999"})
        EXPECT_FALSE(ParseNodeId(bad)) << bad;
}

} // namespace
