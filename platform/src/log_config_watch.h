// Re-reads the log configuration when its file changes, polling every
// period.  Used instead of the library's own watchdog, which in the
// installed version can hang or abort when it is replaced or at exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class LogConfigWatch {
public:
    using Reload = std::function<void(const std::string& file)>;
    ~LogConfigWatch() { Stop(); }

    // Stops any earlier watch, then watches file; reload runs on the watch
    // thread whenever the file's size, time or inode changed.
    void Start(const std::string& file, std::chrono::milliseconds period, Reload reload);
    void Stop();

private:
    void Run(std::string file, std::chrono::milliseconds period, Reload reload);
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
