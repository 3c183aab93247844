// Throughput of the C surface over the large simulation server (10,000
// changing items and 100 set points, group update rate 100 ms): notifications per second delivered to the
// data-change callback, CPU per 1,000 notifications, and the time to add and
// to enumerate the items with their types.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sim/sim_address_space.h"
#include "wtclient.h"

namespace {

// Atomic because the callback and main may run on different threads. Relaxed order is enough: it
// is a plain count and guards no other data.
std::atomic<uint64_t> g_notifications{0};

void OnChange(int32_t, int32_t, const VARIANT*, FILETIME, uint32_t)
{
    g_notifications.fetch_add(1, std::memory_order_relaxed);
}

// User plus system time of the whole process, so the threads of the client and of the simulation
// count too.
double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int32_t server = ConnectOPC("", wt::sim::kLargeSimulationServerName, 0);
    // The handle is tested first, so a failed connection is not passed on to the second call.
    if (server < 0 || !EnableOPCNotification(server, OnChange)) {
        std::fprintf(stderr, "cannot connect to %s\n", wt::sim::kLargeSimulationServerName);
        return 1;
    }

    auto start = std::chrono::steady_clock::now();
    const int32_t n = NumberOfOPCItems(server);
    char name[1024];
    int typed = 0;
    for (int32_t i = 0; i < n; ++i) {
        GetOPCItemName(server, i, name, sizeof name);
        VARTYPE vt = 0;
        uint32_t access = 0;
        // A non-zero result adds one, so the count printed shows how many items gave a type.
        typed += GetOPCItemType(server, -1, name, &vt, &access) != 0;
    }
    std::printf("enumerate %d items with types: %.1f ms (%d typed)\n", n, Since(start) * 1e3, typed);

    // Passed by address, and printed at the end as the call left it.
    uint32_t rate = 100;
    float deadband = 0.0f;
    const int32_t group = AddOPCGroup(server, "bench", &rate, &deadband);
    start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < n; ++i) {
        GetOPCItemName(server, i, name, sizeof name);
        if (AddOPCItem(server, group, name) < 0) {
            std::fprintf(stderr, "cannot add %s\n", name);
            return 1;
        }
    }
    std::printf("add %d items: %.1f ms\n", n, Since(start) * 1e3);

    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // first values settle
    // Baselines taken after the settling time; the figures are differences from here, so the
    // adding of items is not in them.
    const uint64_t before = g_notifications.load();
    const double cpuBefore = CpuSeconds();
    start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // The measured time is used as divisor, since a sleep can last longer than asked.
    const double wall = Since(start);
    const double cpu = CpuSeconds() - cpuBefore;
    const uint64_t count = g_notifications.load() - before;
    std::printf("notifications: %.0f per second over %.1f s (update rate %u ms, %d items)\n",
                static_cast<double>(count) / wall, wall, rate, n);
    // With 0.5 s of CPU and 100,000 notifications this gives 5 ms per 1,000. Without notifications
    // it prints 0 instead of dividing by zero.
    std::printf("cpu: %.1f%% of one core, %.3f ms per 1,000 notifications (simulation included)\n",
                100.0 * cpu / wall, count ? cpu * 1e3 / (static_cast<double>(count) / 1000.0) : 0.0);

    // The group goes while its connection is still open.
    RemoveOPCGroup(server, group);
    DisconnectOPC(server);
    return 0;
}
