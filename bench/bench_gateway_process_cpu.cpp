// CPU of the whole program: pontyx with N tags of a node-opcua server whose
// values change every 100 ms (or every serverMs; a long one shows the fixed
// cost of still tags), at update rates of 500 ms (set on the command
// line) and 100 ms (the registry value), against a bare OPC UA client
// subscribing the same items with the same rate in the same run: the
// node-opcua client of tests/interop/opcua/bench_client.js.  Each side runs
// alone against the same server, alternating.
//
//   bench_gateway_process_cpu [tags=10000] [seconds=10] [runs=2] [serverMs=100]
#include <cstdlib>

#include "bench_pontyx_process.h"

namespace {

// Percent of one core over the window, after the first values; -1 on failure.
// still: the server's values stay 0 throughout.
double PontyxCpu(const uatest::TestServer& server, int tags, uint32_t rate, int seconds, bool still,
                 long& residentKb) {
    bench::PontyxHome home(81, rate);
    if (!home.ok())
        return -1;
    home.WriteDocument(bench::BenchItemRows(server.url(), tags));
    bench::PontyxProcess gateway(home);
    bench::BacnetReader reader(home.address());
    bool good = false;
    for (auto end = bench::Clock::now() + std::chrono::seconds(30); !good && bench::Clock::now() < end;) {
        const auto r = reader.Read({0, tags - 1}, 100);
        good = r[0].answered && r[1].answered && r[0].reliability == 0 && r[1].reliability == 0 &&
               (still || (r[0].value >= 1 && r[1].value >= 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!good)
        return -1;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = bench::ProcessCpuSeconds(gateway.pid());
    const auto t0 = bench::Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = bench::ProcessCpuSeconds(gateway.pid()) - before;
    const double wall = bench::Millis(bench::Clock::now() - t0) / 1000.0;
    residentKb = bench::ResidentKilobytes("/proc/" + std::to_string(gateway.pid()) + "/status");
    return 100.0 * used / wall;
}

// The node-opcua client's own line ("n notifications per second, x% of one
// core ..."): x, and n in notifications (what the server managed to send);
// -1 on failure.
double ReferenceCpu(const uatest::TestServer& server, int tags, uint32_t rate, int seconds, uint32_t sampling,
                    long& notifications) {
    const std::string src = bench::SourceTree();
    const std::string cmd = "NODE_PATH='" + src + "/tests/interop/node_modules' node '" + src +
                            "/tests/interop/opcua/bench_client.js' " + server.url() + " --items " +
                            std::to_string(tags) + " --seconds " + std::to_string(seconds) + " --rate " +
                            std::to_string(rate) + " --sampling " + std::to_string(sampling) + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    double cpu = -1;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        const char* at = std::strstr(line, "notifications per second, ");
        if (at) {
            cpu = std::atof(at + std::strlen("notifications per second, "));
            if (const char* n = std::strstr(line, "node client: "))
                notifications = std::atol(n + std::strlen("node client: "));
        }
    }
    pclose(p);
    return cpu;
}

} // namespace

int main(int argc, char** argv) {
    const int tags = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 2;
    const std::string serverMs = argc > 4 ? argv[4] : "100";
    const bool still = std::atoll(serverMs.c_str()) >= 60000;
    bench::SourceTree();
    uatest::TestServer server({"--bench", std::to_string(tags), "--rate", serverMs});
    if (!server.start()) {
        std::fprintf(stderr, "node-opcua server did not start\n");
        return 1;
    }
    std::printf("%d items of a node-opcua server changing every %s ms; percent of one core over %d s\n", tags,
                serverMs.c_str(), seconds);
    for (uint32_t rate : {500u, 100u}) {
        std::vector<double> ours, theirs;
        long resident = 0;
        for (int run = 0; run < runs; ++run) {
            const double a = PontyxCpu(server, tags, rate, seconds, still, resident);
            // the same sampling as the gateway's monitored items (0: every change, newest kept)
            long notifications = 0;
            const double b = ReferenceCpu(server, tags, rate, seconds, 0, notifications);
            std::printf("  %3u ms, run %d: pontyx %.2f%% (resident %ld KB), node-opcua client %.2f%% (%ld "
                        "notifications per second)\n",
                        rate, run + 1, a, resident, b, notifications);
            if (a >= 0)
                ours.push_back(a);
            if (b >= 0)
                theirs.push_back(b);
        }
        std::printf("  %3u ms, median: pontyx %.2f%%, node-opcua client %.2f%%\n", rate, bench::Median(ours),
                    bench::Median(theirs));
    }
    return 0;
}
