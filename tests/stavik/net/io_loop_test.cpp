/*
 * Runs an IoLoop on its own thread in real time and checks from the test thread what its handlers
 * did. Handlers write to locals captured by reference, so results come back through atomics, a
 * mutex or an invoke that has returned. Where something should happen, the tests poll with
 * waitFor; where nothing should, they sleep past the moment it would have shown and then look.
 */
#include "net/io_loop.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using stavik::IoLoop;

namespace {
// Waits (bounded) until pred holds.
template <typename Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit = 2000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // pred is tested before the clock, so it runs at least once and a condition that already holds
    // passes even with a zero limit.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
} // namespace

TEST(IoLoop, PostedWorkRunsInOrderOnTheLoopThread) {
    IoLoop loop;
    loop.start();
    std::vector<int> order;
    std::atomic<bool> allOnLoop{true};
    for (int i = 0; i < 100; ++i)
        loop.post([&, i] {
            allOnLoop = allOnLoop && loop.onLoopThread();
            order.push_back(i);
        });
    // Queued behind the 100 handlers, this empty one returns only after they have run, so order
    // can be read here without a lock.
    loop.invoke([] {});
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(allOnLoop);
    EXPECT_FALSE(loop.onLoopThread());
    // invoke from the loop thread runs inline instead of waiting for itself
    bool inner = false;
    loop.invoke([&] { loop.invoke([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(IoLoop, TimersFireInDueOrderAndCancelledOnesNever) {
    IoLoop loop;
    loop.start();
    std::vector<int> fired;
    std::mutex m;
    auto record = [&](int v) {
        std::lock_guard lock(m);
        fired.push_back(v);
    };
    // Registered as 30, 10, 20 ms, so firing in order of registration would put 3 before 1.
    loop.runAfter(30ms, [&] { record(3); });
    loop.runAfter(10ms, [&] { record(1); });
    const auto cancelled = loop.runAfter(20ms, [&] { record(2); });
    loop.cancel(cancelled);
    std::atomic<int> ticks{0};
    IoLoop::TimerId every = 0;
    every = loop.runEvery(5ms, [&] {
        if (++ticks == 3)
            loop.cancel(every); // cancel from inside its own handler
    });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(m);
        return fired.size() == 2;
    }));
    // Leaves time for a fourth 5 ms tick to show up.
    std::this_thread::sleep_for(40ms);
    std::lock_guard lock(m);
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
    EXPECT_EQ(ticks.load(), 3);
}

TEST(IoLoop, ReadableCallbackAndUnwatch) {
    IoLoop loop;
    loop.start();
    const int fd = ::eventfd(0, EFD_NONBLOCK);
    std::atomic<int> calls{0};
    loop.watchReadable(fd, [&] {
        uint64_t v;
        // A read takes the whole eventfd counter and zeroes it, so one write counts as one call.
        // The next read fails and ends the loop; on a blocking descriptor it would hang the loop
        // thread.
        while (::read(fd, &v, sizeof v) > 0)
            ++calls;
    });
    const uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), 8);
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    loop.invoke([&] { loop.unwatch(fd); });
    // Makes fd readable again; a callback still registered would raise calls to 2.
    ASSERT_EQ(::write(fd, &one, sizeof one), 8);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.load(), 1);
    ::close(fd);
}

TEST(IoLoop, NothingRunsAfterStopAndTheLoopRestarts) {
    IoLoop loop;
    loop.start();
    std::atomic<int> runs{0};
    loop.runAfter(50ms, [&] { ++runs; });
    loop.stop();
    loop.post([&] { ++runs; });
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(runs.load(), 0);
    loop.start(); // the posted work and the pending timer survive a restart
    // One run comes from the post, the other from the timer.
    ASSERT_TRUE(waitFor([&] { return runs == 2; }));
}

TEST(IoLoop, StoppedOrDestroyedFromItsOwnHandler) {
    IoLoop loop;
    loop.start();
    std::atomic<int> after{0};
    loop.post([&] {
        loop.stop();
        loop.post([&] { ++after; }); // not run by this thread any more
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(after.load(), 0);
    loop.start(); // joins the old thread, runs what was left
    ASSERT_TRUE(waitFor([&] { return after == 1; }));

    auto* owned = new IoLoop;
    owned->start();
    std::atomic<bool> deleted{false};
    // The handler still uses its captures after the delete, so it has to outlive the IoLoop object
    // that was running it.
    owned->post([&] {
        delete owned;
        deleted = true;
    });
    ASSERT_TRUE(waitFor([&] { return deleted.load(); }));
    std::this_thread::sleep_for(20ms); // the orphaned thread frees its state (checked by the sanitizers)
}
