// Publish responses decoded into reused results, and client handle slots.
#include <gtest/gtest.h>

#include "ua/handle_table.h"
#include "ua/services.h"

namespace {

using namespace wt::ua;

// Publish response body (after the response header) with one notification
// whose body is given; an empty body makes a keep-alive.
std::vector<uint8_t> PublishBody(uint32_t sequence, uint32_t typeId, const std::vector<uint8_t>& notification,
                                 int32_t bodyLength = -2) {
    // The default bodyLength of -2 writes the notification's real size. Other values go out as
    // given, which lets a test announce a length that the bytes don't have.
    std::vector<uint8_t> out;
    Writer w(out);
    w.u32(7);         // subscription
    w.arrayLength(0); // available sequence numbers
    w.boolean(false);
    w.u32(sequence);
    w.i64(0);
    if (notification.empty()) {
        w.arrayLength(0);
    } else {
        w.arrayLength(1);
        // The notification travels as an extension object: type id, encoding byte 1 for a binary
        // body, body length, then the body itself.
        Encode(w, NodeId::Numeric(0, typeId));
        w.u8(1);
        w.i32(bodyLength == -2 ? static_cast<int32_t>(notification.size()) : bodyLength);
        w.bytes(notification.data(), notification.size());
    }
    w.arrayLength(0); // ack results
    w.arrayLength(0); // diagnostics
    return out;
}

// Builds the body of a data change notification: the item count, a client handle and DataValue for
// each pair, and an empty diagnostics array. That last array is 4 bytes long, which the cut in the
// refusal test below counts on.
std::vector<uint8_t> DataChanges(std::initializer_list<std::pair<uint32_t, double>> changes) {
    std::vector<uint8_t> out;
    Writer w(out);
    w.arrayLength(changes.size());
    for (auto [handle, value] : changes) {
        w.u32(handle);
        DataValue v;
        v.hasValue = true;
        v.value = Variant::Of(BuiltinType::Double, value);
        Encode(w, v);
    }
    w.arrayLength(0);
    return out;
}

TEST(UaPublish, ReusedResultKeepsNothingOfThePreviousMessage) {
    // One result goes through all three decodings. Each message leaves out what the one before it
    // had set, so a field that DecodeInto fails to reset keeps its old value and is noticed.
    PublishResult p;
    auto data = PublishBody(1, kDataChangeNotification, DataChanges({{3, 1.5}, {4, 2.5}}));
    Reader r1(data);
    DecodeInto(r1, p);
    ASSERT_EQ(p.dataChanges.size(), 2u);
    EXPECT_FALSE(p.keepAlive);
    EXPECT_EQ(p.dataChanges[1].clientHandle, 4u);
    EXPECT_EQ(p.dataChanges[1].type, BuiltinType::Double);
    EXPECT_EQ(p.dataChanges[1].as<double>(), 2.5);

    // The status code is little-endian, so 0x80 in the last of the 4 bytes reads as 0x80000000.
    std::vector<uint8_t> status(4);
    status[3] = 0x80; // Bad
    auto ended = PublishBody(2, kStatusChangeNotification, status);
    Reader r2(ended);
    DecodeInto(r2, p);
    EXPECT_TRUE(p.dataChanges.empty());
    EXPECT_EQ(p.subscriptionStatus, 0x80000000u);

    // The empty notification writes an array length of 0, and the type id 0 isn't used. The
    // sequence number 2 still has to be decoded, although there is nothing else in the message.
    auto keepAlive = PublishBody(2, 0, {});
    Reader r3(keepAlive);
    DecodeInto(r3, p);
    EXPECT_TRUE(p.keepAlive);
    EXPECT_TRUE(p.dataChanges.empty());
    EXPECT_EQ(p.subscriptionStatus, 0u);
    EXPECT_EQ(p.sequenceNumber, 2u);
}

TEST(UaPublish, NotificationBodyOutsideTheMessageIsRefused) {
    auto notification = DataChanges({{3, 1.5}});
    // The first length is one byte too long. The second is the largest int32, where adding it to a
    // read position in 32 bits would overflow and could slip past a bounds check.
    for (int32_t length : {static_cast<int32_t>(notification.size()) + 1, 0x7FFFFFFF}) {
        auto bytes = PublishBody(1, kDataChangeNotification, notification, length);
        // The 8 bytes are the two trailing array lengths. With them in place, a body one byte too
        // long would still end inside the message and merely swallow the first of them.
        bytes.resize(bytes.size() - 8); // no room for the trailing arrays either
        Reader r(bytes);
        PublishResult p;
        EXPECT_THROW(DecodeInto(r, p), DecodeError) << length;
    }
    // A data change list longer than its body.
    auto cut = notification;
    // The 6 bytes are the 4-byte diagnostics length and the last 2 bytes of the Double. The
    // announced length matches the shortened body, so the missing 2 bytes could be taken from the
    // arrays that follow it. The decoder has to stop at the end of the body, not at the end of the
    // message.
    cut.resize(cut.size() - 6);
    auto bytes = PublishBody(1, kDataChangeNotification, cut);
    Reader r(bytes);
    PublishResult p;
    EXPECT_THROW(DecodeInto(r, p), DecodeError);
}

std::vector<uint8_t> Bytes(const DataValue& d) {
    std::vector<uint8_t> out;
    Writer w(out);
    Encode(w, d);
    return out;
}

// Status and times are filled in even when their flags are off; the flags decide what is encoded.
// hasValue has to be taken before v is moved from.
DataValue Value(Variant v, bool status = false, bool source = false, bool server = false) {
    DataValue d;
    d.hasValue = !v.isNull();
    d.value = std::move(v);
    d.hasStatus = status;
    d.status = 0x40000000; // Uncertain
    d.hasSourceTime = source;
    d.sourceTime = 111;
    d.hasServerTime = server;
    d.serverTime = 222;
    return d;
}

// Variants are compared through their encoded bytes, which covers type, array form and contents in
// one comparison.
std::vector<uint8_t> Encoded(const Variant& v) {
    std::vector<uint8_t> out;
    Writer w(out);
    Encode(w, v);
    return out;
}

// A notification's compact form says what the full DataValue says: the
// same value, status, time and bytes consumed, or the same refusal.
TEST(UaPublish, NotificationMatchesTheDataValueItEncodes) {
    Variant array;
    array.type = BuiltinType::Int32;
    array.isArray = true;
    array.elements = {int32_t{1}, int32_t{2}};
    // The cases given as raw bytes start with the DataValue's mask, where 0x01 announces a value
    // and 0x02 a status. In {0x03, 0x06, 1, 0, 0, 0, 0, 0} the Int32 takes 4 bytes after its type
    // byte, which leaves 2 of the 4 status bytes. The Double cut short has 3 of its 8 bytes.
    std::vector<std::vector<uint8_t>> cases = {
        Bytes(Value(Variant::Of(BuiltinType::Double, 2.5), true, true, true)),
        Bytes(Value(Variant::Of(BuiltinType::Float, -1.25f), false, false, true)),
        Bytes(Value(Variant::Of(BuiltinType::SByte, int8_t{-7}), true)),
        Bytes(Value(Variant::Of(BuiltinType::Int16, int16_t{-300}))),
        Bytes(Value(Variant::Of(BuiltinType::UInt16, uint16_t{65535}))),
        Bytes(Value(Variant::Of(BuiltinType::Int32, int32_t{-5}))),
        Bytes(Value(Variant::Of(BuiltinType::UInt32, uint32_t{4000000000u}))),
        Bytes(Value(Variant::Of(BuiltinType::Int64, int64_t{-1} << 40))),
        Bytes(Value(Variant::Of(BuiltinType::UInt64, ~uint64_t{0}))),
        Bytes(Value(Variant::Of(BuiltinType::Byte, uint8_t{200}))),
        Bytes(Value(Variant::Of(BuiltinType::DateTime, int64_t{133000000000000000}), false, true)),
        Bytes(Value(Variant::Of(BuiltinType::StatusCode, uint32_t{0x80000000u}))),
        Bytes(Value(Variant::Of(BuiltinType::String, std::string("ON")), true, true)),
        Bytes(Value(Variant::Of(BuiltinType::LocalizedText, LocalizedText{"en", "Off"}))),
        Bytes(Value(array, false, true)),
        Bytes(Value(Variant{}, true, true)), // no value
        {0x01, 0x01, 0x02},                   // Boolean sent as 2
        {0x05, 0x80, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // null with flags
        {0x35, 0x0B, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0}, // picoseconds
        {0x01, 0x0B, 0, 0, 0},          // Double cut short
        {0x01, 0x3F},                   // unknown type
        {0x03, 0x06, 1, 0, 0, 0, 0, 0}, // status cut short
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& bytes = cases[i];
        // Both decoders read the same bytes, each with its own Reader, and the full DataValue
        // serves as the expectation for the compact form. A new case therefore needs no expected
        // values.
        Reader full(bytes), compact(bytes);
        DataValue d;
        ItemNotification n;
        std::vector<Variant> boxed;
        bool fullFails = false, compactFails = false;
        try {
            DecodeInto(full, d);
        } catch (const DecodeError&) {
            fullFails = true;
        }
        try {
            DecodeNotification(compact, n, boxed);
        } catch (const DecodeError&) {
            compactFails = true;
        }
        ASSERT_EQ(fullFails, compactFails) << i;
        // After a refusal the outputs may be half filled, so there is nothing to compare.
        if (fullFails)
            continue;
        // Notifications follow one another in a data change list. A decoder that stopped at
        // another position would misread the items after this one.
        EXPECT_EQ(compact.position(), full.position()) << i;
        EXPECT_EQ(Encoded(ValueOf(n, boxed)), Encoded(d.hasValue ? d.value : Variant{})) << i;
        // The compact form has no flag for the status: an absent one reads as 0, which is Good.
        EXPECT_EQ(n.status, d.hasStatus ? d.status : 0u) << i;
        EXPECT_EQ(n.hasTime, d.hasSourceTime || d.hasServerTime) << i;
        if (n.hasTime) {
            // The source time wins when both are sent, so the first case gives 111. The Float case
            // has just the server time and gives 222.
            EXPECT_EQ(n.time, d.hasSourceTime ? d.sourceTime : d.serverTime) << i;
        }
        double a = 0, b = 0;
        // NumericValue runs first so that b is set before it is compared; without a value the
        // result counts as not numeric.
        bool numeric = NumericValue(d.value, b) && d.hasValue;
        EXPECT_EQ(NumericValue(n, boxed, a), numeric) << i;
        if (numeric) {
            EXPECT_EQ(a, b) << i;
        }
        // what is not held in place is boxed, and only that
        bool plain = d.value.isNull() || (!d.value.isArray && d.value.type != BuiltinType::String &&
                                          d.value.type != BuiltinType::LocalizedText);
        // boxed is new for each case, so its size counts what this one value added: 0 for a
        // Double, 1 for a String or an array.
        EXPECT_EQ(boxed.size(), plain ? 0u : 1u) << i;
    }
}

TEST(UaHandleTable, RemovedHandlesFindNothingAndReusedSlotsGetNewHandles) {
    // Lookups on the empty table come first. Handle 0 is not given out, as the inserts below
    // confirm, so it can stand for "no handle".
    HandleTable<int> t;
    EXPECT_EQ(t.find(0), nullptr);
    EXPECT_EQ(t.find(1), nullptr);
    uint32_t a = t.insert(10), b = t.insert(20);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_NE(a, b);
    EXPECT_EQ(*t.find(a), 10);
    EXPECT_EQ(t.erase(a), 10);
    EXPECT_EQ(t.find(a), nullptr);
    // An unknown handle gives back a default value, here int's 0, which differs from every value
    // inserted.
    EXPECT_EQ(t.erase(a), 0); // twice: nothing
    uint32_t c = t.insert(30); // takes a's slot
    EXPECT_NE(c, a);
    // The bits under kIndexMask name the slot and stay the same when it is reused. As c differs
    // from a, the difference has to be in the other bits, and those are what tells the two uses
    // apart.
    EXPECT_EQ(c & HandleTable<int>::kIndexMask, a & HandleTable<int>::kIndexMask);
    // The slot is occupied again, yet the old handle must not reach the new entry. Otherwise a
    // late notification for a removed item would be booked on another one.
    EXPECT_EQ(t.find(a), nullptr);
    EXPECT_EQ(*t.find(c), 30);
    EXPECT_EQ(*t.find(b), 20);
}

} // namespace
