/*
 * Polls the status of a file on a thread of its own and calls reload when it differs from the last
 * one seen. Stop sets a flag under the mutex, wakes the waiting thread and joins it, so no reload
 * is running once it returns.
 */
#include "log_config_watch.h"

#include <sys/stat.h>

namespace {

struct FileState {
    bool exists = false;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator!=(const FileState& o) const {
        return exists != o.exists || ino != o.ino || size != o.size || mtime.tv_sec != o.mtime.tv_sec ||
               mtime.tv_nsec != o.mtime.tv_nsec;
    }
};

FileState StateOf(const std::string& file) {
    struct stat st{};
    if (stat(file.c_str(), &st) != 0)
        return FileState{};
    return FileState{true, st.st_ino, st.st_size, st.st_mtim};
}

} // namespace

void LogConfigWatch::Start(const std::string& file, std::chrono::milliseconds period, Reload reload) {
    Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    thread_ = std::thread(&LogConfigWatch::Run, this, file, period, std::move(reload));
}

void LogConfigWatch::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable())
            return;
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined with the mutex free, because Run has to take it again before it can see stopping_.
    thread_.join();
}

void LogConfigWatch::Run(std::string file, std::chrono::milliseconds period, Reload reload) {
    // Only a baseline: starting the watch does not itself cause a reload.
    FileState last = StateOf(file);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
        const FileState now = StateOf(file);
        if (!(now != last))
            continue;
        last = now;
        if (!now.exists)
            continue; // keep the configuration until the file is back
        lock.unlock();
        reload(file);
        lock.lock();
    }
}
