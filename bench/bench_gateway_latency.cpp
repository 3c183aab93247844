// End-to-end latency in the real program: a value written on a node-opcua
// server (through the OPC client library, waiting for the server's answer)
// until a BACnet/IP client that reads the object's Present_Value every 2 ms
// sees it.  1 tag, and 10,000 tags of which the other 9,999 change every
// second; each round starts at a random point of the update period.
//
// Timed twice: from the write request, and from the server's apply of the
// write (the source time the server stamps on the value, seen by the
// writer's own subscription), which leaves out the time the write waits in
// the server's queue.  The gap between the two is the server's alone.
//
//   bench_gateway_latency [rate=100] [rounds=150] [others-change-every-ms=1000]
#include <cstdlib>
#include <map>
#include <mutex>

#include "bench_pontyx_process.h"
#include "wtclient.h"

namespace {

constexpr char kTarget[] = "Plant.Types.Double";

// The server's source time of each value the writer's subscription saw.
std::mutex g_appliedMutex;
std::map<double, std::chrono::system_clock::time_point> g_applied;

void OnWriterChange(int32_t, int32_t, const VARIANT* value, FILETIME time, uint32_t quality) {
    if (!value || value->vt != VT_R8 || quality != 192)
        return;
    constexpr uint64_t kUnixEpochTicks = 116444736000000000ull; // 1601 to 1970 in 100 ns
    const uint64_t ticks = FileTimeToTicks(time);
    if (ticks < kUnixEpochTicks)
        return;
    const auto at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<uint64_t, std::ratio<1, 10000000>>(ticks - kUnixEpochTicks)));
    std::lock_guard lock(g_appliedMutex);
    g_applied[value->dblVal] = at;
}

void Measure(const uatest::TestServer& server, int tags, uint32_t rate, int rounds) {
    bench::PontyxHome home(80, rate);
    if (!home.ok())
        return;
    const int target = tags - 1;
    std::vector<std::string> rows = bench::BenchItemRows(server.url(), target);
    rows.push_back(bench::TagRow(server.url(), kTarget, target));
    home.WriteDocument(rows);

    const int32_t ua = ConnectOPC("", server.url().c_str(), 0);
    EnableOPCNotification(ua, OnWriterChange);
    uint32_t writerRate = 100;
    float deadband = 0;
    const int32_t group = AddOPCGroup(ua, "latency", &writerRate, &deadband);
    const int32_t item = AddOPCItem(ua, group, (std::string("nsu=urn:pontyx:test;s=") + kTarget).c_str());
    if (!AwaitOPCConnection(ua) || item < 0) {
        std::printf("  %5d tags: the writer cannot reach the server\n", tags);
        return;
    }

    bench::PontyxProcess gateway(home);
    bench::BacnetReader reader(home.address());
    // Every object has its first value before the rounds start.
    for (auto end = bench::Clock::now() + std::chrono::seconds(30); bench::Clock::now() < end;) {
        const auto r = reader.Read({0, target}, 100);
        if (r[0].answered && r[1].answered && r[0].reliability == 0 && r[1].reliability == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));

    std::mt19937 random(static_cast<unsigned>(tags));
    std::uniform_int_distribution<int> phase(0, static_cast<int>(rate) * 1000 - 1);
    std::vector<double> latencies, writes;
    struct Seen {
        double value;
        std::chrono::system_clock::time_point written, at;
    };
    std::vector<Seen> seenAt;
    int missed = 0;
    for (int round = 0; round < rounds; ++round) {
        std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
        VARIANT v;
        v.vt = VT_R8;
        v.dblVal = 1000.0 + round;
        const auto written = bench::Clock::now();
        const auto writtenWall = std::chrono::system_clock::now();
        WriteOPCItem(ua, group, item, &v, 0);
        writes.push_back(bench::Millis(bench::Clock::now() - written));
        bool seen = false;
        for (auto next = bench::Clock::now(); !seen && bench::Clock::now() - written < std::chrono::seconds(2);) {
            float value = 0;
            if (reader.ReadValue(target, value) && value == static_cast<float>(v.dblVal)) {
                latencies.push_back(bench::Millis(bench::Clock::now() - written));
                seenAt.push_back({v.dblVal, writtenWall, std::chrono::system_clock::now()});
                seen = true;
            }
            next += std::chrono::milliseconds(2);
            std::this_thread::sleep_until(next);
        }
        missed += !seen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * writerRate + 200)); // the last source times
    DisconnectOPC(ua);
    std::vector<double> fromApply, queued;
    {
        std::lock_guard lock(g_appliedMutex);
        for (const Seen& s : seenAt)
            if (auto it = g_applied.find(s.value); it != g_applied.end()) {
                fromApply.push_back(bench::Millis(s.at - it->second));
                queued.push_back(bench::Millis(it->second - s.written));
            }
        g_applied.clear();
    }
    std::printf("  %5d tags: from the write request p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu rounds, %d not seen "
                "in 2 s)\n"
                "             from the server's apply p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu with a source time)\n"
                "             the write's own answer p50 %.1f ms, p99 %.1f ms; request to apply p50 %.1f ms, "
                "p99 %.1f ms\n",
                tags, bench::Percentile(latencies, 0.50), bench::Percentile(latencies, 0.99),
                bench::Percentile(latencies, 1.0), latencies.size(), missed, bench::Percentile(fromApply, 0.50),
                bench::Percentile(fromApply, 0.99), bench::Percentile(fromApply, 1.0), fromApply.size(),
                bench::Percentile(writes, 0.50), bench::Percentile(writes, 0.99), bench::Percentile(queued, 0.50),
                bench::Percentile(queued, 0.99));
}

} // namespace

int main(int argc, char** argv) {
    const uint32_t rate = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 150;
    const int othersRate = argc > 3 ? std::atoi(argv[3]) : 1000;
    bench::SourceTree();
    uatest::TestServer server({"--bench", "9999", "--rate", std::to_string(othersRate)});
    if (!server.start()) {
        std::fprintf(stderr, "node-opcua server did not start\n");
        return 1;
    }
    WTclientCoInit();
    std::printf("OPC UA write on a node-opcua server -> Present_Value read over BACnet/IP every 2 ms, pontyx at "
                "an update rate of %u ms\n",
                rate);
    Measure(server, 1, rate, rounds);
    Measure(server, 10000, rate, rounds);
    WTclientCoUninit();
    return 0;
}
