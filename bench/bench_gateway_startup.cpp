// Start-up of the gateway: the device start, the tag document, one BACnet
// object per tag, the OPC items, the indexes; resident memory per tag.
// 100,000 tags with an OPC side that only hands out item handles, and
// 10,000 and 100,000 tags on the built-in simulation servers through the real
// OPC client.  Each run has a process of its own.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include "bench_gateway_fixture.h"
#include "engine/gateway_queues.h"

namespace {

void Measure(int tags, bool realOpc, const char* what) {
    const char* server = tags > 10000 ? "Halvorn.Simulation.Huge" : "Halvorn.Simulation.Large";
    const std::string home = bench::MakeHome();
    bench::ConfigureDevice(47990 + static_cast<int>(getpid() % 400) + (realOpc ? 1 : 0), 77);
    if (realOpc) {
        std::ofstream out(home + "/OPC_Tags.csv", std::ios::binary);
        out << "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n";
        char item[64];
        for (int i = 0; i < tags; ++i) {
            if (tags > 10000)
                std::snprintf(item, sizeof item, "Huge.Block%03d.Item%02d", i / 100, i % 100);
            else
                std::snprintf(item, sizeof item, "Large.Block%02d.Item%02d", i / 100, i % 100);
            out << "\\" << server << "\\" << item << ",0," << i << "," << item << "\r\n";
        }
    } else {
        bench::WriteDocument(home, tags);
    }
    GatewayHooks hooks = bench::Hooks();
    if (realOpc)
        hooks.MakeOpc = [] { return MakeOpcConnections(); };
    const long before = bench::ResidentKilobytes();
    const auto start = std::chrono::steady_clock::now();
    {
        Gateway gateway(std::move(hooks));
        gateway.Create();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long after = bench::ResidentKilobytes();
        size_t failed = 0;
        gateway.Database().ForEachTag([&failed](const TagRecord& r) { failed += r.State == kTagStateError; });
        const size_t queued = UpdateQueueSize();
        std::printf("  %6d tags, %s: started in %.2f s (device %s, %zu items failed); resident %ld -> %ld KB, "
                    "%.0f bytes per tag (%zu values queued)\n",
                    tags, what, seconds, gateway.DeviceStartResult() == 0 ? "running" : "FAILED", failed, before,
                    after, (after - before) * 1024.0 / tags, queued);
        if (realOpc) {
            // The timer passes take the first values into the tags and objects.
            const auto passes = std::chrono::steady_clock::now();
            for (int i = 0; i < 1000 && UpdateQueueSize() > 0; ++i)
                gateway.Tick();
            const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - passes).count();
            const long applied = bench::ResidentKilobytes();
            std::printf("  %6d tags, %s: first values taken in %.2f s (%zu still queued); resident %ld KB, "
                        "%.0f bytes per tag\n",
                        tags, what, taken, UpdateQueueSize(), applied, (applied - before) * 1024.0 / tags);
        }
        gateway.Close();
    }
    std::filesystem::remove_all(home);
}

// Freed memory is not returned to the system: a fresh process per run.
void InChild(int tags, bool realOpc, const char* what) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        Measure(tags, realOpc, what);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("  %6d tags, %s: run failed\n", tags, what);
}

} // namespace

struct Run {
    int tags;
    bool realOpc;
    const char* what;
};
constexpr Run kRuns[] = {
    {100000, false, "item handles only"},
    {10000, true, "simulation server, real OPC client"},
    {100000, true, "simulation server, real OPC client"},
};

// With an argument n (1..3): only run n, in this process (for heap profilers).
int main(int argc, char** argv) {
    std::printf("Gateway start-up\n");
    const size_t runs = sizeof kRuns / sizeof kRuns[0];
    if (argc > 1) {
        const long n = std::strtol(argv[1], nullptr, 10);
        if (n < 1 || static_cast<size_t>(n) > runs)
            return 2;
        const Run& run = kRuns[n - 1];
        Measure(run.tags, run.realOpc, run.what);
        return 0;
    }
    for (const Run& run : kRuns)
        InChild(run.tags, run.realOpc, run.what);
    return 0;
}
