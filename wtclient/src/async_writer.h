// Runs the writes of one server connection in order on a thread of its own,
// so that WriteOPCItem with async set never waits for the server.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace wt {

class AsyncWriter {
public:
    using Job = std::function<void()>;
    AsyncWriter() = default;
    ~AsyncWriter() { stop(); }
    AsyncWriter(const AsyncWriter&) = delete;
    AsyncWriter& operator=(const AsyncWriter&) = delete;

    // Starts the thread on first use; false after stop().
    bool post(Job job);
    // Runs the queued jobs to the end, then joins the thread.
    void stop();

private:
    void run();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace wt
