// Round trips through the BACnet/IP network layer alone: the device side
// echoes every APDU on its one I/O thread; client processes keep a number of
// requests outstanding over loopback.  Prints round trips per second and
// p50/p99 latency for 1 and 32 outstanding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/network_layer.h"

using namespace stavik;
using Clock = std::chrono::steady_clock;

namespace {

// The child process sends this to its parent as raw bytes through a pipe, so it must stay
// trivially copyable: no strings, vectors or pointers.
struct ClientResult {
    uint64_t done = 0;
    uint64_t lost = 0;
    double p50us = 0, p99us = 0;
};

// One client process: outstanding requests, each tagged with its slot number.
ClientResult runClient(uint16_t port, int outstanding, std::chrono::milliseconds duration) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001);
    to.sin_port = htons(port);
    sockaddr_in local = to;
    // Port 0 lets the kernel choose a free port, so several client processes can run side by side.
    local.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    // a ReadProperty-sized request: BVLC + NPDU + 13-byte APDU
    uint8_t req[4 + 2 + 13] = {0x81, 0x0A, 0x00, 19, 0x01, 0x04, 0x00, 0x05, 0x00, 0x0C, 0x0C, 0x00, 0x80,
                               0x00, 0x01, 0x19, 0x55, 0x00, 0x00};
    std::vector<Clock::time_point> sentAt(outstanding);
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    auto send = [&](int slot) {
        // The APDU starts at octet 6 and its invoke id is octet 8, which the echo returns
        // unchanged. One octet holds the slot, so outstanding may not exceed 256.
        req[8] = static_cast<uint8_t>(slot);
        sentAt[slot] = Clock::now();
        ::sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    for (int i = 0; i < outstanding; ++i)
        send(i);
    ClientResult r;
    const auto end = Clock::now() + duration;
    uint8_t buf[2048];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Losses are looked for only after 200 ms with nothing to read; slots sent more recently
        // than that are left alone. The end time is checked between polls, so a run can overshoot
        // by about one poll.
        if (::poll(&p, 1, 200) != 1) { // a lost answer: send that slot again
            for (int i = 0; i < outstanding; ++i)
                if (Clock::now() - sentAt[i] > std::chrono::milliseconds(200)) {
                    ++r.lost;
                    send(i);
                }
            continue;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Octet 8 must have arrived before it is read; a failed recv (-1) is dropped here too.
        if (n < 9)
            continue;
        const int slot = buf[8];
        // The octet can hold up to 255, but sentAt has only as many entries as there are slots.
        if (slot >= outstanding)
            continue;
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sentAt[slot]).count());
        ++r.done;
        // Reusing the slot at once keeps the number of outstanding requests constant.
        send(slot);
    }
    ::close(fd);
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        r.p50us = latencies[latencies.size() / 2];
        // The index stays below the size: 200 samples give 198, a single sample gives 0.
        r.p99us = latencies[latencies.size() * 99 / 100];
    }
    return r;
}

// The clock counts the calling thread's CPU, so it has to be read on the loop's own thread. The
// result is read right after invoke, which therefore must not return before the lambda has run.
double loopCpuSeconds(IoLoop& loop) {
    double s = 0;
    loop.invoke([&] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        s = t.tv_sec + t.tv_nsec / 1e9;
    });
    return s;
}

void runCase(IoLoop& loop, uint16_t port, int processes, int outstandingEach, std::chrono::milliseconds duration) {
    const double cpuBefore = loopCpuSeconds(loop);
    std::vector<int> pipes;
    std::vector<pid_t> pids;
    for (int i = 0; i < processes; ++i) {
        int p[2];
        if (::pipe(p) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(p[0]);
            const ClientResult r = runClient(port, outstandingEach, duration);
            [[maybe_unused]] ssize_t w = ::write(p[1], &r, sizeof r);
            ::_exit(0);
        }
        ::close(p[1]);
        pipes.push_back(p[0]);
        pids.push_back(pid);
    }
    ClientResult total;
    double p50 = 0, p99 = 0;
    for (size_t i = 0; i < pipes.size(); ++i) {
        ClientResult r;
        // Blocks until the child has finished and written its result. A child that died without
        // writing yields end of file and is left out of the totals.
        if (::read(pipes[i], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
            total.done += r.done;
            total.lost += r.lost;
            // Percentiles of separate processes cannot be added, so the worst process stands for
            // the case.
            p50 = std::max(p50, r.p50us);
            p99 = std::max(p99, r.p99us);
        }
        ::close(pipes[i]);
        ::waitpid(pids[i], nullptr, 0);
    }
    const double seconds = std::chrono::duration<double>(duration).count();
    // 1.5 s of CPU over a 3 s case prints as 50%.
    const double cpu = (loopCpuSeconds(loop) - cpuBefore) / seconds * 100;
    std::printf("network layer echo, %d outstanding (%d processes): %.0f round trips/s, p50 %.1f us, p99 %.1f us, "
                "%llu lost, I/O thread %.0f%% of a core\n",
                processes * outstandingEach, processes, total.done / seconds, p50, p99,
                static_cast<unsigned long long>(total.lost), cpu);
}

} // namespace

int main() {
    IoLoop loop;
    loop.start();
    NetworkLayer layer(loop);
    std::vector<uint8_t> answer(64);
    layer.setApduHandler([&](const ApduIndication& ind) {
        // echo: invoke id in the same place, as a complex ack would carry it
        answer.assign(ind.apdu.begin(), ind.apdu.end());
        answer[0] = 0x30;
        layer.sendApdu(ind.source, answer, false);
    });
    std::vector<PortStartResult> results;
    if (!layer.start({"TYPE=BACNETIP;NETWORK=1;UDPPORT=0;IPADDRESS=127.0.0.1;"}, results)) {
        std::fprintf(stderr, "cannot start: %s\n", results[0].error.c_str());
        return 1;
    }
    const auto mac = layer.localMac(0);
    // The MAC is four address octets, then the port with its high octet first: 0xBA, 0xC0 gives
    // 47808. Port 0 was requested, so the real one is known only after the start.
    const uint16_t port = static_cast<uint16_t>(mac[4] << 8 | mac[5]);
    runCase(loop, port, 1, 1, std::chrono::milliseconds(2000));
    runCase(loop, port, 4, 8, std::chrono::milliseconds(3000));
    layer.stop();
    loop.stop();
    return 0;
}
