/*
 * Queues jobs under a mutex and runs them one at a time on a thread that the first post starts.
 */
#include "async_writer.h"

namespace wt {

bool AsyncWriter::post(Job job)
{
    std::lock_guard lock(mutex_);
    if (stopping_)
        return false;
    jobs_.push_back(std::move(job));
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    cv_.notify_one();
    return true;
}

void AsyncWriter::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cv_.notify_one();
    }
    if (thread_.joinable())
        thread_.join();
}

void AsyncWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // An empty queue here means stopping, so jobs posted before stop() still run.
        if (jobs_.empty())
            return; // stopping and drained
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked during the job, so post() need not wait for it.
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace wt
