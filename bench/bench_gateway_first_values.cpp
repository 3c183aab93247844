// First values of every tag in the real program: pontyx started with a tag
// document of N items of a node-opcua server (values changing every 100 ms
// unless given),
// its BACnet objects read from outside until each one shows a good value.
// The time is taken from the program's start and from its start of loading
// (the log's first "Loading OPC Tag" line); each run is a fresh process.
// With a server limit, the server takes at most that many values per Read
// and monitored items per CreateMonitoredItems.
//
//   bench_gateway_first_values [tags=10000] [runs=5] [rate=500] [server-rate=100] [server-limit=0]
#include <algorithm>
#include <cstdlib>

#include "bench_pontyx_process.h"

namespace {

struct Run {
    double fromStart = -1, fromLoading = -1, median = -1, first = -1, loadEnd = -1;
};

Run Measure(const uatest::TestServer& server, int tags, uint32_t rate) {
    Run run;
    bench::PontyxHome home(79, rate);
    if (!home.ok())
        return run;
    home.WriteDocument(bench::BenchItemRows(server.url(), tags));

    bench::PontyxProcess gateway(home);
    bench::BacnetReader reader(home.address());
    std::vector<int> pending;
    for (int k = 0; k < tags; ++k)
        pending.push_back(k);
    std::vector<double> firsts;
    bench::Clock::time_point last{};
    const auto end = gateway.started() + std::chrono::seconds(30);
    constexpr size_t kPerRequest = 50;
    while (!pending.empty() && bench::Clock::now() < end) {
        std::vector<int> still;
        for (size_t at = 0; at < pending.size(); at += kPerRequest) {
            std::vector<int> chunk(pending.begin() + static_cast<long>(at),
                                   pending.begin() + static_cast<long>(std::min(pending.size(), at + kPerRequest)));
            const auto readings = reader.Read(chunk, 50);
            const auto now = bench::Clock::now();
            for (size_t k = 0; k < chunk.size(); ++k) {
                // every value of the server is at least 1 once it has changed
                if (readings[k].answered && readings[k].reliability == 0 && readings[k].value >= 1.0f) {
                    firsts.push_back(bench::Millis(now - gateway.started()));
                    last = now;
                } else {
                    still.push_back(chunk[k]);
                }
            }
        }
        pending.swap(still);
    }
    if (!pending.empty()) {
        std::printf("  %zu of %d tags without a good value after 30 s\n", pending.size(), tags);
        return run;
    }
    run.fromStart = bench::Millis(last - gateway.started());
    bench::Clock::time_point loading;
    if (gateway.LoadingStarted(loading))
        run.fromLoading = bench::Millis(last - loading);
    run.median = bench::Median(firsts);
    run.first = *std::min_element(firsts.begin(), firsts.end());
    bench::Clock::time_point loaded;
    if (gateway.LoadingEnded(loaded))
        run.loadEnd = bench::Millis(loaded - gateway.started());
    return run;
}

} // namespace

int main(int argc, char** argv) {
    const int tags = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const uint32_t rate = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 500;
    const int serverRate = argc > 4 ? std::atoi(argv[4]) : 100;
    const int serverLimit = argc > 5 ? std::atoi(argv[5]) : 0;
    bench::SourceTree();
    std::vector<std::string> serverArgs = {"--bench", std::to_string(tags), "--rate", std::to_string(serverRate)};
    if (serverLimit > 0)
        serverArgs.insert(serverArgs.end(), {"--max-per-read", std::to_string(serverLimit), "--max-per-call",
                                             std::to_string(serverLimit)});
    uatest::TestServer server(serverArgs);
    if (!server.start()) {
        std::fprintf(stderr, "node-opcua server did not start\n");
        return 1;
    }
    // A good value is one the server has changed at least once.
    std::this_thread::sleep_for(std::chrono::milliseconds(serverRate + 100));
    std::printf("pontyx, %d tags of a node-opcua server (values changing every %d ms, limit per request %s), "
                "update rate %u ms: last tag's first good value\n",
                tags, serverRate, serverLimit > 0 ? std::to_string(serverLimit).c_str() : "none", rate);
    std::vector<double> fromStart, fromLoading;
    for (int i = 0; i < runs; ++i) {
        const Run r = Measure(server, tags, rate);
        if (r.fromStart < 0) {
            std::printf("  run %d failed\n", i + 1);
            continue;
        }
        std::printf("  run %d: %.0f ms after the program's start, %.0f ms after its start of loading "
                    "(median tag %.0f ms, first tag %.0f ms, last item loaded %.0f ms after the start)\n",
                    i + 1, r.fromStart, r.fromLoading, r.median, r.first, r.loadEnd);
        fromStart.push_back(r.fromStart);
        fromLoading.push_back(r.fromLoading);
    }
    std::printf("  median of %zu runs: %.0f ms after the start, %.0f ms after the start of loading\n",
                fromStart.size(), bench::Median(fromStart), bench::Median(fromLoading));
    return fromStart.empty() ? 1 : 0;
}
