// ReadProperty of Present_Value on loopback with 100 analog values, the load
// spread over several client processes, at 1 and 32 outstanding requests per
// process; then ReadPropertyMultiple of 100 objects and a segmented
// Object_List of 2,000 objects.  The device's I/O runs on its one thread.
// Each load runs in several rounds after a warm-up and prints the median.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "stavik_bench_client.h"

using namespace bench;

namespace {

constexpr int32_t kDevice = 777;

struct Result {
    uint64_t answered = 0;
    uint64_t lost = 0;   // requests or answers that never came: the slot was sent again
    uint64_t errors = 0; // answers that do not fit a slot
    std::vector<double> latencies; // microseconds
};

// One client process: `outstanding` requests in flight for `seconds`.
Result RunClient(int port, int outstanding, double seconds, unsigned seed) {
    constexpr auto kLostAfter = std::chrono::milliseconds(200);
    UdpClient client(port);
    std::mt19937 random(seed);
    std::vector<Clock::time_point> sentAt(outstanding);
    std::vector<uint32_t> instanceOf(outstanding);
    auto send = [&](int slot) {
        instanceOf[slot] = 1 + random() % 100;
        sentAt[slot] = Clock::now();
        client.sendApdu(ReadPropertyRequest(static_cast<uint8_t>(slot), 2, instanceOf[slot], 85));
    };
    Result r;
    auto resendLost = [&] {
        const auto now = Clock::now();
        for (int s = 0; s < outstanding; ++s) {
            if (now - sentAt[s] > kLostAfter) {
                ++r.lost;
                send(s);
            }
        }
    };
    r.latencies.reserve(1 << 20);
    for (int s = 0; s < outstanding; ++s)
        send(s);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    uint32_t sinceCheck = 0;
    while (Clock::now() < end) {
        const auto apdu = client.receive(50);
        if (++sinceCheck == 4096 || apdu.empty()) {
            sinceCheck = 0;
            resendLost();
        }
        if (apdu.empty())
            continue;
        const int slot = apdu.size() >= 3 ? apdu[1] : outstanding;
        if (slot >= outstanding || (apdu[0] >> 4) != 3) {
            ++r.errors;
            continue;
        }
        r.latencies.push_back(Micros(Clock::now() - sentAt[slot]));
        ++r.answered;
        send(slot);
    }
    return r;
}

// One round: `processes` client processes for `seconds`, the answers summed.
struct Round {
    uint64_t answered = 0, lost = 0, errors = 0;
    double cpu = 0; // seconds of the stack's I/O thread
    std::vector<double> latencies;
};

// With pinning the stack's I/O thread has the first allowed CPU and client
// process p the next ones in turn.
std::vector<int> g_pinCpus;

Round RunRound(int port, int processes, int outstanding, double seconds) {
    const double cpuBefore = ThreadCpuSeconds("stavik-io");
    std::vector<std::pair<pid_t, int>> children;
    for (int p = 0; p < processes; ++p) {
        int fds[2];
        if (::pipe(fds) != 0)
            break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            if (g_pinCpus.size() > 1)
                PinToCpu(0, g_pinCpus[1 + static_cast<size_t>(p) % (g_pinCpus.size() - 1)]);
            Result r = RunClient(port, outstanding, seconds, 1000u + static_cast<unsigned>(p));
            const uint64_t head[4] = {r.answered, r.lost, r.errors, r.latencies.size()};
            (void)!::write(fds[1], head, sizeof head);
            const char* bytes = reinterpret_cast<const char*>(r.latencies.data());
            size_t left = r.latencies.size() * sizeof(double);
            while (left > 0) {
                const ssize_t n = ::write(fds[1], bytes, left);
                if (n <= 0)
                    break;
                bytes += n;
                left -= static_cast<size_t>(n);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        children.emplace_back(pid, fds[0]);
    }
    Round round;
    for (auto& [pid, fd] : children) {
        uint64_t head[4] = {};
        if (::read(fd, head, sizeof head) == sizeof head) {
            round.answered += head[0];
            round.lost += head[1];
            round.errors += head[2];
            std::vector<double> lat(head[3]);
            char* bytes = reinterpret_cast<char*>(lat.data());
            size_t left = lat.size() * sizeof(double);
            while (left > 0) {
                const ssize_t n = ::read(fd, bytes, left);
                if (n <= 0)
                    break;
                bytes += n;
                left -= static_cast<size_t>(n);
            }
            round.latencies.insert(round.latencies.end(), lat.begin(), lat.end());
        }
        ::close(fd);
        ::waitpid(pid, nullptr, 0);
    }
    round.cpu = ThreadCpuSeconds("stavik-io") - cpuBefore;
    return round;
}

// A short warm-up round, then `rounds` rounds: the median rate with the
// lowest and highest, so that one round disturbed by other load on the
// machine does not make the figure.  Answers per second of the I/O thread's
// own CPU time stay comparable when other load takes the thread's core.
void Measure(int port, int processes, int outstanding, double seconds, int rounds) {
    RunRound(port, processes, outstanding, std::min(seconds, 0.3));
    std::vector<double> rates, cpu, perCpuSecond, all;
    uint64_t lost = 0, errors = 0;
    for (int i = 0; i < rounds; ++i) {
        Round r = RunRound(port, processes, outstanding, seconds);
        rates.push_back(static_cast<double>(r.answered) / seconds);
        cpu.push_back(100.0 * r.cpu / seconds);
        perCpuSecond.push_back(r.cpu > 0 ? static_cast<double>(r.answered) / r.cpu : 0);
        lost += r.lost;
        errors += r.errors;
        all.insert(all.end(), r.latencies.begin(), r.latencies.end());
    }
    std::printf("ReadProperty  %d processes x %2d outstanding: median %9.0f per second (%.0f-%.0f over %d rounds "
                "of %.1f s), p50 %6.1f us, p99 %7.1f us, %llu lost, %llu errors, stack I/O thread at %3.0f%% of a "
                "core, %9.0f per second of its CPU time\n",
                processes, outstanding, Percentile(rates, 0.5), *std::min_element(rates.begin(), rates.end()),
                *std::max_element(rates.begin(), rates.end()), rounds, seconds, Percentile(all, 0.5),
                Percentile(all, 0.99), static_cast<unsigned long long>(lost), static_cast<unsigned long long>(errors),
                Percentile(cpu, 0.5), Percentile(perCpuSecond, 0.5));
    std::fflush(stdout);
}

// Sends a confirmed request and collects its complex ack, acknowledging
// each window of segments; gives the service data octets, or -1.
long ReadWhole(UdpClient& client, const std::vector<uint8_t>& request) {
    const uint8_t invoke = request[2];
    client.sendApdu(request);
    long octets = 0;
    for (;;) {
        const auto apdu = client.receive(2000);
        if (apdu.size() < 3 || (apdu[0] >> 4) != 3 || apdu[1] != invoke)
            return -1;
        const bool segmented = apdu[0] & 0x08, more = apdu[0] & 0x04;
        octets += static_cast<long>(apdu.size()) - (segmented ? 5 : 3);
        if (!segmented)
            return octets;
        const uint8_t sequence = apdu[2], window = apdu[3];
        if (!more || sequence % window == 0)
            client.sendApdu({0x40, invoke, sequence, window});
        if (!more)
            return octets;
    }
}

void MeasureReadPropertyMultiple(int port, int rounds) {
    UdpClient client(port);
    std::vector<uint8_t> request = {0x02, 0x75, 0, 14};
    for (uint32_t i = 1; i <= 100; ++i) {
        ObjectId(request, 0, 2, i);
        request.insert(request.end(), {0x1E, 0x09, 85, 0x1F});
    }
    std::vector<double> times, rates;
    long octets = 0;
    uint8_t invoke = 0;
    for (int round = -1; round < rounds && octets >= 0; ++round) { // round -1 warms up
        const auto end = Clock::now() + std::chrono::milliseconds(round < 0 ? 300 : 1000);
        size_t done = 0;
        while (Clock::now() < end) {
            request[2] = invoke++;
            const auto t0 = Clock::now();
            octets = ReadWhole(client, request);
            if (octets < 0)
                break;
            if (round >= 0)
                times.push_back(Micros(Clock::now() - t0));
            ++done;
        }
        if (round >= 0)
            rates.push_back(static_cast<double>(done));
    }
    if (octets < 0) {
        std::printf("ReadPropertyMultiple failed\n");
        return;
    }
    std::printf("ReadPropertyMultiple of 100 Present_Values (%ld octets, segmented): median %6.0f per second "
                "(%.0f-%.0f over %d rounds of 1 s), p50 %6.1f us, p99 %6.1f us\n",
                octets, Percentile(rates, 0.5), *std::min_element(rates.begin(), rates.end()),
                *std::max_element(rates.begin(), rates.end()), rounds, Percentile(times, 0.5),
                Percentile(times, 0.99));
    std::fflush(stdout);
}

} // namespace

// With arguments "<processes> <outstanding> [seconds] [rounds]" only that
// ReadProperty load runs; without, every load in 5 rounds of 1 s each.
// STAVIK_BENCH_PIN=1 pins the I/O thread and the clients to CPUs of their own
// (for a quiet machine; on a busy one it only moves the waiting around).
int main(int argc, char** argv) {
    const int port = StartDevice(kDevice, 100);
    if (port < 0) {
        std::printf("device did not start\n");
        return 1;
    }
    std::printf("device of 100 analog values on 127.0.0.1:%d\n", port);
    if (const char* pin = std::getenv("STAVIK_BENCH_PIN"); pin && std::atoi(pin) == 1) {
        g_pinCpus = AllowedCpus();
        const std::vector<int> io = ThreadsNamed("stavik-io");
        if (g_pinCpus.size() < 2 || io.size() != 1 || !PinToCpu(io[0], g_pinCpus[0]))
            g_pinCpus.clear();
        if (g_pinCpus.empty())
            std::printf("not pinned\n");
        else
            std::printf("I/O thread on CPU %d, clients on the %zu others\n", g_pinCpus[0], g_pinCpus.size() - 1);
    }
    if (argc >= 3) {
        const int processes = std::clamp(std::atoi(argv[1]), 1, 64);
        const int outstanding = std::clamp(std::atoi(argv[2]), 1, 255);
        const double seconds = argc >= 4 ? std::clamp(std::atof(argv[3]), 0.1, 600.0) : 1.0;
        const int rounds = argc >= 5 ? std::clamp(std::atoi(argv[4]), 1, 100) : 5;
        Measure(port, processes, outstanding, seconds, rounds);
        stavik_destroy();
        stavik_mem_term();
        return 0;
    }
    constexpr int kRounds = 5;
    Measure(port, 1, 1, 1.0, kRounds);
    Measure(port, 4, 1, 1.0, kRounds);
    Measure(port, 4, 32, 1.0, kRounds);
    Measure(port, 8, 32, 1.0, kRounds);
    MeasureReadPropertyMultiple(port, kRounds);

    std::vector<std::string> texts;
    for (int i = 101; i <= 2000; ++i)
        texts.push_back(std::to_string(kDevice) + ";2;" + std::to_string(i) + ";AV " + std::to_string(i) + ";");
    for (size_t start = 0; start < texts.size(); start += 256) {
        std::vector<char*> batch;
        for (size_t i = start; i < texts.size() && i < start + 256; ++i)
            batch.push_back(texts[i].data());
        std::vector<int32_t> results(batch.size());
        stavik_insert_object(batch.data(), results.data(), static_cast<int>(batch.size()));
    }
    UdpClient client(port);
    std::vector<double> times;
    size_t identifiers = 0;
    for (int i = 0; i < 50; ++i) {
        const auto t0 = Clock::now();
        const long octets = ReadWhole(client, ReadPropertyRequest(static_cast<uint8_t>(i), 8, kDevice, 76));
        if (octets < 0) {
            std::printf("segmented Object_List failed\n");
            break;
        }
        times.push_back(Micros(Clock::now() - t0) / 1000.0);
        identifiers = static_cast<size_t>(octets - 8) / 5; // the ack's own tags around the list
    }
    std::printf("segmented Object_List of %zu identifiers: p50 %.2f ms, max %.2f ms over %zu reads\n", identifiers,
                Percentile(times, 0.5), times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()),
                times.size());
    stavik_destroy();
    stavik_mem_term();
    return 0;
}
