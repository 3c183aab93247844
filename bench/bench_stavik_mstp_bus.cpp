// MS/TP at 38400 baud over pseudo-terminals joined by an RS-485 relay.
// Prints:
//  - token rotation time with 3 and 32 masters (median, mean and 90th
//    percentile of the rotations) beside the time frames and timers give
//    (N x a Token frame of 8 octets of 10 bits and T_turnaround), and where
//    a hop's time beyond that goes: the relay, or the station's answer,
//  - ReadProperty round trips from a BACnet/IP workstation through the
//    gateway's router to a device on the bus,
//  - CPU of the gateway's stack (its threads in this process) and of a test
//    device's while they take part in token passing,
//  - with --soak SECONDS: silences on the bus of T_no_token or more (lost
//    tokens) and the CPU of the gateway's stack over the soak.
//
// The token rotation is measured with the host held still (see
// bench_stavik_mstp_bus_scheduling.h): --hold awake keeps the processors out
// of their idle halt, --hold fifo runs relay and stations SCHED_FIFO, --hold
// both (the default) does both, --hold none neither.
//
//   bench_stavik_mstp_bus [--seconds S] [--soak SECONDS] [--hold both|awake|fifo|none]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_stavik_mstp_bus_scheduling.h"
#include "../tests/stavik/net/device_process.h"
#include "../tests/stavik/net/mstp_gateway.h"
#include "../tests/stavik/net/rs485_bus.h"
#include "../tests/stavik/net/udp_peer.h"
#include "net/io_loop.h"
#include "net/network_layer.h"
#include "platform/registry.h"
#include "stavik.h"

using namespace stavik;
using namespace stavik::net::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBaud = 38400;
// the relay that is the wire comes before the stations on it
constexpr int kRelayPriority = 20, kStationPriority = 10;

// A plain master: a network layer with one MS/TP port on its own I/O thread.
struct Master {
    IoLoop loop;
    std::unique_ptr<NetworkLayer> layer;
    explicit Master(const std::string& connect) {
        loop.start();
        layer = std::make_unique<NetworkLayer>(loop);
        std::vector<PortStartResult> results;
        if (!layer->start({connect}, results))
            std::fprintf(stderr, "master did not start: %s\n", results.empty() ? "" : results[0].error.c_str());
    }
};

double quantile(std::vector<double> values, double q) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
}

bool allHadTheToken(const std::vector<Rs485Bus::Seen>& frames, size_t n) {
    std::vector<bool> got(n, false);
    for (const auto& f : frames)
        if (f.type == 0 && f.destination < n)
            got[f.destination] = true;
    return std::all_of(got.begin(), got.end(), [](bool b) { return b; });
}

// User and system CPU from a /proc stat file (0 when it is gone).
double statCpuSeconds(const std::string& path) {
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

double processCpuSeconds(pid_t pid) { return statCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

double threadsCpuSeconds(const std::set<pid_t>& ids) {
    double sum = 0;
    for (pid_t id : ids)
        sum += statCpuSeconds("/proc/self/task/" + std::to_string(id) + "/stat");
    return sum;
}

double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

struct Hold {
    bool awake = true, fifo = true;
};

void tokenRotation(size_t masters, double seconds, Hold hold) {
    const auto beforeBus = bench_mstp::ownThreads();
    Rs485Bus bus(masters, kBaud);
    const auto relay = bench_mstp::threadsSince(beforeBus);
    const auto beforeNodes = bench_mstp::ownThreads();
    std::vector<std::unique_ptr<Master>> nodes;
    for (size_t i = 0; i < masters; ++i) {
        // more lines than Com numbers: Com 1 names each line in turn while its master opens it
        registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, "ComPort1", bus.device(i));
        bus.attach(i, true);
        nodes.push_back(
            std::make_unique<Master>(mstpConnectString(1, static_cast<int>(i), static_cast<int>(masters - 1))));
    }
    if (!bus.waitFor(0, [&](const auto& f) { return allHadTheToken(f, masters); }, 30s)) {
        std::printf("token rotation %zu masters: the ring did not form\n", masters);
        return;
    }
    const auto stations = bench_mstp::threadsSince(beforeNodes);
    bench_mstp::ProcessorsAwake awake(hold.awake);
    const bool fifo = hold.fifo && bench_mstp::firstInFirstOut(relay, kRelayPriority) &&
                      bench_mstp::firstInFirstOut(stations, kStationPriority);
    // let the first maintenance polls pass, then measure
    std::this_thread::sleep_for(500ms);
    const size_t from = bus.frameCount();
    const auto hostBefore = bench_mstp::HostTimes::now();
    const auto spinners = awake.threads();
    const double spinBefore = threadsCpuSeconds(spinners);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double spinTicks = (threadsCpuSeconds(spinners) - spinBefore) * double(::sysconf(_SC_CLK_TCK));
    const auto host = bench_mstp::HostTimes::now().since(hostBefore);
    const auto frames = bus.frames();
    std::vector<double> rotations, relayLate, reaction;
    Clock::time_point last{};
    bool cameBack = false; // the token reached station 0 again since it last passed it
    size_t polls = 0;
    const double octetUs = 10e6 / kBaud, turnaroundUs = 40e6 / kBaud;
    for (size_t i = from; i < frames.size(); ++i) {
        const auto& f = frames[i];
        polls += f.type == 1;
        if (f.type != 0)
            continue;
        cameBack = cameBack || f.destination == 0;
        // a token passed again without coming back (a retry) starts no rotation
        if (f.source == 0 && (cameBack || last == Clock::time_point{})) {
            if (last != Clock::time_point{})
                rotations.push_back(std::chrono::duration<double, std::milli>(f.at - last).count());
            last = f.at;
            cameBack = false;
        }
        if (f.heard != Clock::time_point{})
            relayLate.push_back(std::chrono::duration<double, std::micro>(f.heard - f.at).count() - 8 * octetUs);
        // the station the previous token was for answers with this one
        const auto& p = frames[i - 1];
        if (i > from && p.type == 0 && p.destination == f.source && p.heard != Clock::time_point{})
            reaction.push_back(std::chrono::duration<double, std::micro>(f.at - p.heard).count() - turnaroundUs);
    }
    if (rotations.size() < 2) {
        std::printf("token rotation %zu masters: too few rotations\n", masters);
        return;
    }
    double sum = 0;
    for (double r : rotations)
        sum += r;
    const double mean = sum / rotations.size();
    const double median = quantile(rotations, 0.5);
    // each hop: a Token frame of 8 octets of 10 bits, then T_turnaround (40 bit times)
    const double expected = masters * (8 * 10 + 40) * 1000.0 / kBaud;
    std::printf("token rotation %2zu masters at %d baud: median %.2f ms (%+.1f%%), mean %.2f ms (%+.1f%%), p90 %.2f ms; "
                "%.2f ms from frames and timers (%zu x (Token frame + T_turnaround)); %zu rotations, %zu "
                "Poll-For-Master frames\n",
                masters, kBaud, median, 100.0 * (median - expected) / expected, mean,
                100.0 * (mean - expected) / expected, quantile(rotations, 0.9), expected, masters, rotations.size(),
                polls);
    std::string held;
    if (hold.awake)
        held = awake.count() ? std::to_string(awake.count()) + " processors kept awake by spinning SCHED_IDLE threads"
                             : "processors not kept awake (SCHED_IDLE refused)";
    if (hold.fifo)
        held += std::string(held.empty() ? "" : ", ") +
                (fifo ? "relay and stations SCHED_FIFO" : "SCHED_FIFO refused: relay and stations as started");
    const double all = std::max(1.0, host.all());
    std::printf("  host: %s; its processors' time: %.0f%% work, %.0f%% spinning threads, %.0f%% idle, %.0f%% "
                "stolen by the hypervisor; load %.1f\n",
                held.empty() ? "as it is" : held.c_str(), 100 * (host.busy - spinTicks) / all, 100 * spinTicks / all,
                100 * host.idle / all, 100 * host.steal / all, loadAverage());
    std::printf("  per hop (median): relay late %.0f us after the frame's octet times, station answers %.0f us after "
                "T_turnaround (two pseudo-terminal hops, its wake-ups and its work)\n",
                quantile(relayLate, 0.5), quantile(reaction, 0.5));
    for (auto& n : nodes)
        n->layer->stop();
}

// The gateway's stack (BACnet/IP and MS/TP station 0), a test device (station 1) and a plain master (2).
void gatewayBus(double seconds, double soakSeconds) {
    Rs485Bus bus(3, kBaud);
    mapComPorts(bus, 3);
    bus.attach(0, true);
    const auto before = bench_mstp::ownThreads();
    const int udpPort = startGatewayStack(4000, {mstpConnectString(1, 0, 2)});
    if (!udpPort) {
        std::printf("gateway did not start\n");
        return;
    }
    const auto gatewayThreads = bench_mstp::threadsSince(before); // the threads of the gateway's stack
    bus.attach(1, true);
    DeviceProcess device(4001, mstpConnectString(2, 1, 2), {});
    if (!device.ready()) {
        std::printf("test device did not start\n");
        return;
    }
    bus.attach(2, true);
    Master plain(mstpConnectString(3, 2, 2));
    if (!bus.waitFor(0, [](const auto& f) { return allHadTheToken(f, 3); }, 10s)) {
        std::printf("the ring did not form\n");
        return;
    }
    std::this_thread::sleep_for(500ms);

    // CPU of the gateway's stack and of the test device's while the token goes round
    const double gatewayBefore = threadsCpuSeconds(gatewayThreads), deviceBefore = processCpuSeconds(device.pid());
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double gatewayCpu = threadsCpuSeconds(gatewayThreads) - gatewayBefore;
    const double deviceCpu = processCpuSeconds(device.pid()) - deviceBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    std::printf("stack CPU on the 3-station bus at %d baud, in %.1f s: the gateway's stack (BACnet/IP and MS/TP) "
                "%.2f%% of a core, a test device (MS/TP) %.2f%%\n",
                kBaud, wall, 100.0 * gatewayCpu / wall, 100.0 * deviceCpu / wall);

    // ReadProperty of the device's Object_Identifier from BACnet/IP through the router
    UdpPeer workstation;
    std::vector<double> rtts;
    int lost = 0;
    for (int n = 0; n < 100; ++n) {
        const uint8_t invoke = static_cast<uint8_t>(n);
        const std::vector<uint8_t> d = {0x81, 0x0A, 0x00, 0x17, 0x01, 0x24, 0x00, 0x02, 0x01, 0x01, 0xFF, 0x00,
                                        0x05, invoke, 0x0C, 0x0C, 0x02, 0x00, 0x0F, 0xA1, 0x19, 0x4B};
        std::vector<uint8_t> datagram = d;
        datagram[3] = static_cast<uint8_t>(datagram.size());
        const auto start = Clock::now();
        workstation.sendTo({kLoopback, static_cast<uint16_t>(udpPort)}, datagram);
        bool answered = false;
        while (!answered) {
            const auto got = workstation.receive(2000);
            if (!got)
                break;
            const auto& b = got->bytes;
            answered = b.size() > 12 && b[10] == 0x30 && b[11] == invoke;
        }
        if (!answered) {
            ++lost;
            continue;
        }
        rtts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(rtts.begin(), rtts.end());
    if (!rtts.empty())
        std::printf("ReadProperty BACnet/IP -> gateway router -> MS/TP device: %zu answered, %d lost; round trip "
                    "p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    rtts.size(), lost, rtts[rtts.size() / 2], rtts[rtts.size() * 99 / 100], rtts.back());

    if (soakSeconds > 0) {
        const size_t from = bus.frameCount();
        const double soakCpuBefore = threadsCpuSeconds(gatewayThreads);
        std::this_thread::sleep_for(std::chrono::duration<double>(soakSeconds));
        const double soakCpu = threadsCpuSeconds(gatewayThreads) - soakCpuBefore;
        const auto frames = bus.frames();
        size_t silences = 0, tokens = 0;
        for (size_t i = from + 1; i < frames.size(); ++i) {
            silences += frames[i].at - frames[i - 1].at >= 500ms;
            tokens += frames[i].type == 0;
        }
        std::printf("soak %.0f s: %zu Token frames, %zu silences of T_no_token or more (lost tokens); CPU of the "
                    "gateway's stack %.2f%% of a core\n",
                    soakSeconds, tokens, silences, 100.0 * soakCpu / soakSeconds);
    }
    plain.layer->stop();
    device.stop(false);
    stavik_destroy();
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 5, soak = 0;
    Hold hold;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--hold") && i + 1 < argc) {
            const std::string how = argv[++i];
            hold.awake = how == "both" || how == "awake";
            hold.fifo = how == "both" || how == "fifo";
        } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--soak") && i + 1 < argc)
            soak = std::atof(argv[++i]);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::signal(SIGPIPE, SIG_IGN); // a test device that died must not end the run unreported
    char dir[] = "/tmp/bench_mstp_XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    ::setenv("PONTYX_HOME", dir, 1);
    registry::ResetCache();
    stavik_mem_init();
    tokenRotation(3, seconds, hold);
    tokenRotation(32, seconds, hold);
    gatewayBus(seconds, soak);
    stavik_mem_term();
    std::filesystem::remove_all(dir);
    return 0;
}
