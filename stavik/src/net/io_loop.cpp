/*
 * Runs handlers for readable descriptors, timers and posted functions on a single thread built
 * around epoll_wait. Other threads leave requests in tables under one mutex and write to an
 * eventfd, which ends the wait so that the loop sees them. A round takes descriptor events first,
 * then the posted batch, then due timers. Handlers are called with the mutex released, so they may
 * post, cancel or unwatch from inside. Stopping raises a flag that is checked between handlers;
 * who joins the thread and frees the state depends on whether the caller is the loop thread.
 */
#include "net/io_loop.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

namespace stavik {

namespace {
using Clock = std::chrono::steady_clock;

struct Timer {
    Clock::time_point due;
    std::chrono::milliseconds period{0}; // 0: one shot
    std::shared_ptr<std::function<void()>> fn;
};

struct DueEntry {
    Clock::time_point due;
    IoLoop::TimerId id;
    // With std::greater the earliest due time comes to the top of the queue; equal times go by id,
    // so the timer added first runs first.
    bool operator>(const DueEntry& o) const { return due > o.due || (due == o.due && id > o.id); }
};
} // namespace

struct IoLoop::Impl {
    ~Impl() {
        ::close(wakeFd);
        ::close(epollFd);
    }
    int epollFd = -1;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> orphaned{false}; // the IoLoop was destroyed by one of its handlers
    std::atomic<std::thread::id> loopThreadId{};

    std::mutex mutex; // guards everything below
    std::vector<std::function<void()>> posted;
    std::map<TimerId, Timer> timers;
    // Cancelling leaves the entry here. One whose id is gone from timers, or whose due differs
    // from the timer's, is stale and is dropped when it reaches the top.
    std::priority_queue<DueEntry, std::vector<DueEntry>, std::greater<DueEntry>> dueQueue;
    // Starts at 1, which leaves 0 free for callers to mean no timer.
    TimerId nextTimerId = 1;
    std::unordered_map<int, std::shared_ptr<std::function<void()>>> watches;

    void wake() {
        // The eventfd adds up writes until it is read, so a wake sent just before epoll_wait still
        // ends that wait.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    TimerId addTimer(std::chrono::milliseconds delay, std::chrono::milliseconds period, std::function<void()> fn) {
        if (delay.count() < 0)
            delay = std::chrono::milliseconds(0);
        TimerId id;
        {
            std::lock_guard lock(mutex);
            id = nextTimerId++;
            const auto due = Clock::now() + delay;
            // Both entries must appear under the same lock: a queue entry without its timer would
            // be discarded as cancelled.
            timers.emplace(id, Timer{due, period, std::make_shared<std::function<void()>>(std::move(fn))});
            dueQueue.push({due, id});
        }
        // The loop thread works out its timeout again before it next waits, so only other threads
        // need to wake it.
        if (!onLoop())
            wake();
        return id;
    }

    bool onLoop() const { return loopThreadId.load() == std::this_thread::get_id(); }

    // Milliseconds until the next timer (-1: none), under the lock.
    int nextTimeoutLocked() {
        while (!dueQueue.empty()) {
            const DueEntry top = dueQueue.top();
            auto it = timers.find(top.id);
            if (it == timers.end() || it->second.due != top.due) {
                dueQueue.pop(); // cancelled or rescheduled
                continue;
            }
            // Rounded up, since rounding down would end the wait early and spin with timeout 0
            // until the timer is due: 1.2 ms left gives 2. The cap keeps the value within int; a
            // timer further off just costs another round.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(top.due - Clock::now()).count();
            return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
        }
        return -1;
    }

    void runDueTimers() {
        // Read once, so timers that fall due while these handlers run wait for the next round.
        const auto now = Clock::now();
        for (;;) {
            std::shared_ptr<std::function<void()>> fn;
            {
                std::lock_guard lock(mutex);
                if (dueQueue.empty())
                    return;
                const DueEntry top = dueQueue.top();
                auto it = timers.find(top.id);
                if (it == timers.end() || it->second.due != top.due) {
                    dueQueue.pop();
                    continue;
                }
                if (top.due > now)
                    return;
                dueQueue.pop();
                fn = it->second.fn;
                if (it->second.period.count() > 0) {
                    // next run from now, so a late loop does not burst
                    it->second.due = std::max(top.due + it->second.period, now);
                    dueQueue.push({it->second.due, top.id});
                } else {
                    timers.erase(it);
                }
            }
            if (stopRequested)
                return;
            (*fn)();
        }
    }

    void runPosted() {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex);
            // Taken as one batch: what a handler posts goes into the emptied list and runs in the
            // next round, so a function that reposts itself does not hold up the descriptors. If a
            // stop comes midway, the rest of the batch is dropped.
            batch.swap(posted);
        }
        for (auto& fn : batch) {
            if (stopRequested)
                return;
            fn();
        }
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), "stavik-io");
        loopThreadId = std::this_thread::get_id();
        epoll_event events[64];
        while (!stopRequested) {
            int timeout;
            {
                std::lock_guard lock(mutex);
                timeout = posted.empty() ? nextTimeoutLocked() : 0;
            }
            const int n = ::epoll_wait(epollFd, events, 64, timeout);
            // A signal gives -1 with EINTR: no events are handled, and the round goes on with
            // posts and timers.
            if (n < 0 && errno != EINTR) {
                std::perror("epoll_wait");
                break;
            }
            for (int i = 0; i < n && !stopRequested; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wakeFd) {
                    uint64_t v;
                    [[maybe_unused]] ssize_t r = ::read(wakeFd, &v, sizeof v);
                    continue;
                }
                // Looked up afresh for each event, since an earlier handler of this round may have
                // unwatched fd. The shared copy keeps the function alive if it unwatches itself.
                std::shared_ptr<std::function<void()>> fn;
                {
                    std::lock_guard lock(mutex);
                    auto it = watches.find(fd);
                    if (it != watches.end())
                        fn = it->second;
                }
                if (fn)
                    (*fn)();
            }
            if (!stopRequested)
                runPosted();
            if (!stopRequested)
                runDueTimers();
        }
        loopThreadId = std::thread::id{};
    }

    static void threadMain(Impl* impl) {
        impl->run();
        // Set by a handler on this very thread, so the value is settled before run() returns.
        if (impl->orphaned)
            delete impl;
    }
};

IoLoop::IoLoop() : impl_(new Impl) {
    impl_->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = impl_->wakeFd;
    ::epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->wakeFd, &ev);
}

IoLoop::~IoLoop() {
    stop();
    if (impl_->thread.joinable()) {
        // destroyed by one of its own handlers: the thread frees the rest when it ends
        impl_->orphaned = true;
        impl_->thread.detach();
        return;
    }
    delete impl_;
}

void IoLoop::start() {
    if (impl_->thread.joinable()) {
        if (!impl_->stopRequested)
            return; // running
        impl_->thread.join(); // stopped from its own thread earlier
    }
    impl_->stopRequested = false;
    impl_->thread = std::thread(&Impl::threadMain, impl_);
    // wait until onLoopThread() answers true on the new thread
    while (impl_->loopThreadId.load() == std::thread::id{})
        std::this_thread::yield();
}

// Posts and timers still in the tables are kept and run after the next start().
void IoLoop::stop() {
    if (!impl_->thread.joinable())
        return;
    impl_->stopRequested = true;
    impl_->wake();
    if (!impl_->onLoop()) // on its own thread the loop ends after the current handler
        impl_->thread.join();
}

bool IoLoop::onLoopThread() const { return impl_->onLoop(); }

void IoLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->posted.push_back(std::move(fn));
    }
    if (!impl_->onLoop())
        impl_->wake();
}

void IoLoop::invoke(const std::function<void()>& fn) {
    // Waiting for the loop on its own thread would never end, and without a running loop nobody
    // would take the post, so fn runs here.
    if (impl_->onLoop() || !impl_->thread.joinable() || impl_->stopRequested) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
        fn();
        // Notifying under the lock keeps the waiter from returning, and so from destroying cv on
        // its stack, before notify_one() is done.
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

IoLoop::TimerId IoLoop::runAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
    return impl_->addTimer(delay, std::chrono::milliseconds(0), std::move(fn));
}

IoLoop::TimerId IoLoop::runEvery(std::chrono::milliseconds period, std::function<void()> fn) {
    // runDueTimers() takes a period of 0 as one shot, so it is raised to 1 ms.
    if (period.count() < 1)
        period = std::chrono::milliseconds(1);
    return impl_->addTimer(period, period, std::move(fn));
}

void IoLoop::cancel(TimerId id) {
    std::lock_guard lock(impl_->mutex);
    impl_->timers.erase(id);
}

void IoLoop::watchReadable(int fd, std::function<void()> onReadable) {
    bool added;
    {
        std::lock_guard lock(impl_->mutex);
        // epoll refuses to add a descriptor twice, so a second call for the same fd just swaps the
        // handler.
        added = impl_->watches.find(fd) == impl_->watches.end();
        impl_->watches[fd] = std::make_shared<std::function<void()>>(std::move(onReadable));
    }
    if (added) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (::epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, fd, &ev) != 0)
            std::perror("epoll_ctl add");
    }
}

void IoLoop::unwatch(int fd) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->watches.erase(fd) == 0)
            return;
    }
    ::epoll_ctl(impl_->epollFd, EPOLL_CTL_DEL, fd, nullptr);
}

} // namespace stavik
