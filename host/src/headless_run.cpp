/*
 * Drives the gateway without a window. TickUntil is the one loop behind the normal run, the timed
 * wait and the tag loading, so the gateway keeps ticking during each of them. Signals and
 * RequestStop set one shared flag, which the loops' conditions and the loading worker read;
 * nothing is cut off in the middle of a tick. Changes of the device's state go to the console, the
 * log and the service status.
 */
#include "headless_run.h"

#include <csignal>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "engine/gateway_queues.h"
#include "platform/log.h"
#include "service_module.h"

namespace {

std::atomic<bool> g_stop{false};
// An atomic built on a lock could deadlock when the signal interrupts the thread holding that
// lock.
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores to it");

extern "C" void OnStopSignal(int) { g_stop.store(true); }

constexpr int kReportEvery = 1000;

// The 10 ms tick until done(); a long tick causes no burst of catch-up ticks.
// OPC values that arrive between ticks are applied at once.
void TickUntil(Gateway& gateway, const std::function<bool()>& done) {
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    while (!done()) {
        gateway.Tick();
        // Counts from the previous due time, not from now, so small delays do not add up. After a
        // 35 ms tick the due time lies 25 ms back and is moved to now: one tick follows at once
        // and the missed ones are dropped.
        next += std::chrono::milliseconds(Gateway::kTickMilliseconds);
        const auto now = clock::now();
        if (next < now)
            next = now;
        while (AwaitUpdates(next)) {
            // the rest of what arrives together joins the same pass
            std::this_thread::sleep_for(kArrivalGatherTime);
            gateway.ApplyOpcUpdates();
        }
    }
}

class ConsoleTagLoadDialog : public TagLoadDialog {
public:
    ConsoleTagLoadDialog(Gateway& gateway, TagLoadMode mode) : gateway_(gateway), mode_(mode) {}

    void SetRange(int upper) override { range_ = upper; }
    void SetPosition(int position) override { position_ = position; }
    void SetStatusText(const std::string&) override {}
    void SetCounterText(const std::string& text) override {
        // Uses the position set last, so SetPosition must come before the text. With a range of
        // 2500, positions 0, 1000, 2000 and 2499 are printed.
        if (position_ % kReportEvery == 0 || position_ + 1 >= range_) {
            const char* what = mode_ == TagLoadMode::Load ? "Loading OPC tags" : "Automatic object creation";
            std::printf("%s: %s\n", what, text.c_str());
            std::fflush(stdout);
            LogMessage(LogInfo, "%s: %s", what, text.c_str());
        }
    }
    bool Continue() const override { return !StopRequested(); }

    // A stop request does not end this loop directly: Continue turns false, and the loop waits
    // until the worker is done.
    void RunModal(const std::function<bool()>& workerDone) override { TickUntil(gateway_, workerDone); }

private:
    Gateway& gateway_;
    TagLoadMode mode_;
    int range_ = 0;
    int position_ = 0;
};

} // namespace

void InstallStopSignals() {
    // The flags stay zero, without SA_RESTART, so a signal can interrupt a blocking call instead
    // of having it resumed.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a closed connection then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

void RequestStop() { g_stop.store(true); }
bool StopRequested() { return g_stop.load(); }
void ResetStopRequest() { g_stop.store(false); }

bool TickUntilOrTimeout(Gateway& gateway, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    bool finished = false;
    TickUntil(gateway, [&] {
        // Evaluated before the stop flag and the time limit, so work that finishes just at the
        // limit still returns true.
        finished = done();
        return finished || StopRequested() || std::chrono::steady_clock::now() >= end;
    });
    return finished;
}

std::string DeviceStatusText(int startResult) {
    if (startResult == 0)
        return "Running";
    char text[160];
    std::snprintf(text, sizeof text,
                  "Running without the BACnet device: it did not start (see the log); retrying every %lld seconds",
                  static_cast<long long>(Gateway::kRetrySeconds));
    return text;
}

void ReportDeviceStatus(int startResult) {
    const std::string text = DeviceStatusText(startResult);
    SetServiceStatusText(text);
    // The service status is set in both cases; success is printed by RunTickLoop.
    if (startResult == 0)
        return;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    LogMessage(LogInfo, "%s", text.c_str());
}

void RunTickLoop(Gateway& gateway) {
    // Starts from the present result, so only later changes are reported, one error code turning
    // into another included.
    int reported = gateway.DeviceStartResult();
    TickUntil(gateway, [&] {
        const int now = gateway.DeviceStartResult();
        if (now != reported) {
            reported = now;
            if (now == 0) {
                std::printf("The BACnet device started\n");
                std::fflush(stdout);
                LogMessage(LogInfo, "The BACnet device started");
            }
            ReportDeviceStatus(now);
        }
        return StopRequested();
    });
}

std::unique_ptr<TagLoadDialog> MakeConsoleTagLoadDialog(Gateway& gateway, TagLoadMode mode) {
    return std::make_unique<ConsoleTagLoadDialog>(gateway, mode);
}
