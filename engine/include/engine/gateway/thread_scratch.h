// Working buffers a hot path keeps from one call to the next on its thread.
#pragma once

#include <cstddef>
#include <utility>

// Lends the thread's kept Buffers for one call and takes them back after it
// while they hold at most keptBytes: repeated calls then reuse warm pages
// instead of mapping, zeroing and unmapping fresh ones.  A nested call on
// the same thread gets empty buffers of its own.  Buffers has members that
// are empty once moved from, and Bytes() tells what they hold.
template <class Buffers, size_t keptBytes>
class ThreadScratch {
public:
    ThreadScratch() : buffers_(std::move(Kept())) {}
    ~ThreadScratch() {
        if (buffers_.Bytes() <= keptBytes)
            Kept() = std::move(buffers_);
    }
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;

    Buffers& operator*() { return buffers_; }
    Buffers* operator->() { return &buffers_; }

private:
    static Buffers& Kept() {
        thread_local Buffers kept;
        return kept;
    }
    Buffers buffers_;
};
