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
        Encode(w, NodeId::Numeric(0, typeId));
        w.u8(1);
        w.i32(bodyLength == -2 ? static_cast<int32_t>(notification.size()) : bodyLength);
        w.bytes(notification.data(), notification.size());
    }
    w.arrayLength(0); // ack results
    w.arrayLength(0); // diagnostics
    return out;
}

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
    PublishResult p;
    auto data = PublishBody(1, kDataChangeNotification, DataChanges({{3, 1.5}, {4, 2.5}}));
    Reader r1(data);
    DecodeInto(r1, p);
    ASSERT_EQ(p.dataChanges.size(), 2u);
    EXPECT_FALSE(p.keepAlive);
    EXPECT_EQ(p.dataChanges[1].clientHandle, 4u);
    EXPECT_EQ(std::get<double>(p.dataChanges[1].value.value.scalar), 2.5);

    std::vector<uint8_t> status(4);
    status[3] = 0x80; // Bad
    auto ended = PublishBody(2, kStatusChangeNotification, status);
    Reader r2(ended);
    DecodeInto(r2, p);
    EXPECT_TRUE(p.dataChanges.empty());
    EXPECT_EQ(p.subscriptionStatus, 0x80000000u);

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
    for (int32_t length : {static_cast<int32_t>(notification.size()) + 1, 0x7FFFFFFF}) {
        auto bytes = PublishBody(1, kDataChangeNotification, notification, length);
        bytes.resize(bytes.size() - 8); // no room for the trailing arrays either
        Reader r(bytes);
        PublishResult p;
        EXPECT_THROW(DecodeInto(r, p), DecodeError) << length;
    }
    // A data change list longer than its body.
    auto cut = notification;
    cut.resize(cut.size() - 6);
    auto bytes = PublishBody(1, kDataChangeNotification, cut);
    Reader r(bytes);
    PublishResult p;
    EXPECT_THROW(DecodeInto(r, p), DecodeError);
}

TEST(UaHandleTable, RemovedHandlesFindNothingAndReusedSlotsGetNewHandles) {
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
    EXPECT_EQ(t.erase(a), 0); // twice: nothing
    uint32_t c = t.insert(30); // takes a's slot
    EXPECT_NE(c, a);
    EXPECT_EQ(c & HandleTable<int>::kIndexMask, a & HandleTable<int>::kIndexMask);
    EXPECT_EQ(t.find(a), nullptr);
    EXPECT_EQ(*t.find(c), 30);
    EXPECT_EQ(*t.find(b), 20);
}

} // namespace
