// How the MS/TP bus benchmark holds this host still while it measures.
//
// On a real line every station has a processor of its own that is awake
// when the frame's last octet arrives.  Here all stations and the relay
// share one host, whose idle processors halt and take long to wake, and
// whose other work competes with them.  While a measurement runs the bench
// can therefore keep every processor busy with a spinning thread of the
// lowest priority (any other thread takes its processor at once), and run
// the relay and the stations first-in-first-out above all ordinary work.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bench_mstp {

inline std::set<pid_t> ownThreads() {
    std::set<pid_t> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return ids;
}

inline std::set<pid_t> threadsSince(const std::set<pid_t>& before) {
    std::set<pid_t> added;
    for (pid_t id : ownThreads())
        if (!before.count(id))
            added.insert(id);
    return added;
}

// What the host's processors did between two samples of /proc/stat.
struct HostTimes {
    double busy = 0, idle = 0, steal = 0; // clock ticks
    static HostTimes now() {
        std::ifstream stat("/proc/stat");
        std::string cpu;
        double v[8] = {};
        stat >> cpu;
        for (double& x : v)
            stat >> x;
        // user nice system idle iowait irq softirq steal
        return {v[0] + v[1] + v[2] + v[5] + v[6], v[3] + v[4], v[7]};
    }
    HostTimes since(const HostTimes& earlier) const {
        return {busy - earlier.busy, idle - earlier.idle, steal - earlier.steal};
    }
    double all() const { return busy + idle + steal; }
};

// A spinning SCHED_IDLE thread on each processor for the object's lifetime.
class ProcessorsAwake {
public:
    explicit ProcessorsAwake(bool on) {
        if (!on)
            return;
        const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long cpu = 0; cpu < count; ++cpu)
            spinners_.emplace_back([this, cpu] {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(static_cast<int>(cpu), &set);
                ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
                {
                    std::lock_guard lock(mutex_);
                    ids_.insert(static_cast<pid_t>(::gettid()));
                }
                sched_param none{};
                if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none) != 0)
                    failed_ = true;
                while (running_.load(std::memory_order_relaxed))
                    __builtin_ia32_pause();
            });
    }
    ~ProcessorsAwake() {
        running_ = false;
        for (auto& t : spinners_)
            t.join();
    }
    ProcessorsAwake(const ProcessorsAwake&) = delete;
    ProcessorsAwake& operator=(const ProcessorsAwake&) = delete;
    size_t count() const { return failed_ ? 0 : spinners_.size(); }
    std::set<pid_t> threads() const {
        std::lock_guard lock(mutex_);
        return ids_;
    }

private:
    mutable std::mutex mutex_;
    std::set<pid_t> ids_;
    std::atomic<bool> running_{true};
    std::atomic<bool> failed_{false};
    std::vector<std::thread> spinners_;
};

// SCHED_FIFO at priority for the threads; false when not permitted.
inline bool firstInFirstOut(const std::set<pid_t>& threads, int priority) {
    sched_param p{};
    p.sched_priority = priority;
    bool all = !threads.empty();
    for (pid_t id : threads)
        all = ::sched_setscheduler(id, SCHED_FIFO, &p) == 0 && all;
    return all;
}

} // namespace bench_mstp
