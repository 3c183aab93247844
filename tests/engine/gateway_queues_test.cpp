/*
 * Checks the two process-wide queues of the gateway: value updates and write-backs. Both are
 * popped from the back, and updates can also be taken as a whole batch whose unhandled rest is
 * returned. Because the queues outlive a test, each test drains them before it starts. An arrival
 * signal, seen by AwaitUpdates and by hooks, goes with the update queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "engine/gateway_queues.h"

namespace {

// A popped write-back owns its value, so it must be released; a popped update needs no such call.
void DrainQueues()
{
    UpdateEntry u;
    while (PopUpdate(u) == 0) {
    }
    WriteBackEntry w;
    while (PopWriteBack(w) == 0)
        ReleaseWriteBack(w);
}

} // namespace

TEST(GatewayQueuesTest, BothQueuesAreTakenFromTheBack)
{
    DrainQueues();
    for (int i = 1; i <= 3; ++i) {
        UpdateEntry u;
        u.ItemHandle = i;
        u.Value = Variant::FromInt32(i * 10);
        PushUpdate(std::move(u));
        WriteBackEntry w;
        w.Instance = i;
        w.Value.tag = STAVIK_TYPE_REAL;
        w.Value.u.real = static_cast<float>(i);
        PushWriteBack(w);
    }
    EXPECT_EQ(UpdateQueueSize(), 3u);
    EXPECT_EQ(WriteBackQueueSize(), 3u);
    for (int i = 3; i >= 1; --i) {
        UpdateEntry u;
        ASSERT_EQ(PopUpdate(u), 0);
        EXPECT_EQ(u.ItemHandle, i);
        EXPECT_EQ(u.Value.get().lVal, i * 10);
        WriteBackEntry w;
        ASSERT_EQ(PopWriteBack(w), 0);
        EXPECT_EQ(w.Instance, i);
        EXPECT_FLOAT_EQ(w.Value.u.real, static_cast<float>(i));
        ReleaseWriteBack(w);
    }
    UpdateEntry u;
    WriteBackEntry w;
    EXPECT_EQ(PopUpdate(u), -1);
    EXPECT_EQ(PopWriteBack(w), -1);
}

TEST(GatewayQueuesTest, TakenUpdatesComeOutWholeAndTheirRestGoesBackAheadOfNewerOnes)
{
    DrainQueues();
    const auto push = [](int handle) {
        UpdateEntry u;
        u.ItemHandle = handle;
        PushUpdate(std::move(u));
    };
    push(1);
    push(2);
    push(3);
    std::deque<UpdateEntry> batch;
    TakeUpdates(batch);
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(UpdateQueueSize(), 0u);
    EXPECT_EQ(batch.front().ItemHandle, 1);
    push(4); // arrives while the batch is handled
    // Stands for handling update 3, the newest of the batch; 1 and 2 are left over.
    batch.pop_back();
    ReturnUpdates(std::move(batch));
    std::vector<int> order;
    for (UpdateEntry u; PopUpdate(u) == 0;)
        order.push_back(u.ItemHandle);
    // The returned entries went in front of 4, making the queue 1, 2, 4, and popping from the back
    // reverses that.
    EXPECT_EQ(order, (std::vector<int>{4, 2, 1}));
}

// The tick's wait and the arrival hook wake for values that reach an empty
// queue, not for a queue left undrained (updates held during a tag load):
// that would spin.
TEST(GatewayQueuesTest, AValueReachingAnEmptyQueueWakesTheWaitOnce)
{
    using clock = std::chrono::steady_clock;
    DrainQueues();
    AwaitUpdates(clock::now()); // an arrival left over from other tests
    std::atomic<int> hookCalls{0};
    const int hook = AddUpdateArrivalHook([&] { ++hookCalls; });
    const auto push = [] { PushUpdate(UpdateEntry{}); };
    const auto soon = [] { return clock::now() + std::chrono::milliseconds(20); };
    EXPECT_FALSE(AwaitUpdates(soon()));

    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        push();
    });
    const auto waited = clock::now();
    EXPECT_TRUE(AwaitUpdates(clock::now() + std::chrono::seconds(30)));
    // The deadline is 30 seconds away, so returning within 10 shows that the push ended the wait.
    EXPECT_LT(clock::now() - waited, std::chrono::seconds(10)); // woken, not timed out
    producer.join();

    push(); // the queue was not drained
    EXPECT_FALSE(AwaitUpdates(soon()));
    DrainQueues();
    // The first push finds the queue empty and signals, the second does not. That gives one
    // successful wait, and two hook calls in total with the one from the producer thread.
    push();
    push();
    EXPECT_TRUE(AwaitUpdates(soon()));
    EXPECT_FALSE(AwaitUpdates(soon()));
    EXPECT_EQ(hookCalls.load(), 2);
    // The hook refers to the local counter, so it must be removed before the test returns.
    RemoveUpdateArrivalHook(hook);
    DrainQueues();
    push();
    EXPECT_EQ(hookCalls.load(), 2);
    DrainQueues();
}

TEST(GatewayQueuesTest, WriteBackOwnsADeepCopyOfTheValue)
{
    DrainQueues();
    stavik_mem_init();
    WriteBackEntry w;
    w.Status = 2;
    ASSERT_EQ(stavik_initialize_data(&w.Value, STAVIK_TYPE_CHARACTER_STRING), 0);
    // Allocated with the stack's own allocator, because stavik_ClearBACnetDataType frees it. The 6
    // bytes include the closing NUL.
    char* text = static_cast<char*>(stavik_malloc(6));
    std::memcpy(text, "hello", 6);
    w.Value.u.string.data = text;
    w.Value.u.string.length = 6;
    PushWriteBack(w);
    stavik_ClearBACnetDataType(&w.Value); // the producer frees its own value

    WriteBackEntry out;
    ASSERT_EQ(PopWriteBack(out), 0);
    EXPECT_EQ(out.Status, 2);
    ASSERT_EQ(out.Value.tag, static_cast<uint32_t>(STAVIK_TYPE_CHARACTER_STRING));
    ASSERT_NE(out.Value.u.string.data, nullptr);
    // The producer's string was freed before the pop, so this text can come only from the queue's
    // own copy.
    EXPECT_STREQ(out.Value.u.string.data, "hello");
    ReleaseWriteBack(out);
    EXPECT_EQ(out.Value.tag, 0u);
    stavik_mem_term();
}
