// One I/O thread for the whole stack: file descriptors, timers and posted
// work all run on it, so the layers above need no locks of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace stavik {

class IoLoop {
public:
    using TimerId = uint64_t;
    IoLoop();
    ~IoLoop(); // stops the thread
    IoLoop(const IoLoop&) = delete;
    IoLoop& operator=(const IoLoop&) = delete;

    void start(); // starts the thread
    void stop();  // joins it; handlers are not called afterwards
    bool onLoopThread() const;

    // Runs fn on the loop thread (from any thread).
    void post(std::function<void()> fn);
    // Runs fn on the loop thread and waits for it (runs inline on the loop thread).
    void invoke(const std::function<void()>& fn);

    // Timers (loop thread or any thread); a cancelled timer never fires.
    TimerId runAfter(std::chrono::milliseconds delay, std::function<void()> fn);
    TimerId runEvery(std::chrono::milliseconds period, std::function<void()> fn);
    void cancel(TimerId id);

    // Readable callbacks for sockets and serial lines.
    void watchReadable(int fd, std::function<void()> onReadable);
    void unwatch(int fd);

private:
    struct Impl;
    Impl* impl_;
};

} // namespace stavik
