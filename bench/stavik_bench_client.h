// Small BACnet/IP client pieces for the stack's benchmarks: a loopback UDP
// socket, request frames and reply parsing, the device started in-process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "stavik.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// Converts through a floating-point duration, so fractions survive: 1500 ns give 1.5.
inline double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Owns one datagram socket aimed at a fixed device address. sendApdu puts the BACnet/IP headers in
// front of an APDU and receive takes them off again, so callers handle bare APDUs. Replies are not
// matched to requests here; a caller with several requests open tells them apart by the invoke id.
class UdpClient {
public:
    // deviceAddress: an address of 127.0.0.0/8, in host order.
    explicit UdpClient(int devicePort, uint32_t deviceAddress = INADDR_LOOPBACK) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // The port stays 0, so the kernel picks a free one and several clients can run side by
        // side.
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        // Asks for 4 MiB so that a burst of replies can queue while the caller is still sending;
        // the kernel may grant less.
        int size = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        to_.sin_family = AF_INET;
        to_.sin_port = htons(static_cast<uint16_t>(devicePort));
        to_.sin_addr.s_addr = htonl(deviceAddress);
    }
    ~UdpClient() { ::close(fd_); }
    void sendApdu(const std::vector<uint8_t>& apdu) {
        // BVLC type and function (original unicast), two length bytes filled in below, then NPDU
        // version 1 and a control byte that says a reply is expected.
        uint8_t frame[1600] = {0x81, 0x0A, 0, 0, 0x01, 0x04};
        const size_t n = 6 + apdu.size();
        // The length is big-endian and counts the 6 header bytes too: an 11-byte ReadProperty APDU
        // gives 0 and 17.
        frame[2] = static_cast<uint8_t>(n >> 8);
        frame[3] = static_cast<uint8_t>(n);
        std::memcpy(frame + 6, apdu.data(), apdu.size());
        ::sendto(fd_, frame, n, 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
    }
    // The APDU of the next datagram (NPDU skipped), or empty after the timeout.
    std::vector<uint8_t> receive(int timeoutMs) {
        uint8_t buffer[1600];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT); // poll only when nothing waits
        if (n < 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) != 1)
                return {};
            n = ::recv(fd_, buffer, sizeof buffer, 0);
        }
        if (n < 6)
            return {};
        size_t offset = 4 + 2; // BVLC, NPDU version and control
        // The source specifier is a two-byte network number, a length byte and the address itself.
        // With a 6-byte address the length is read at index 8, and the APDU starts at 6 + 3 + 6 =
        // 15.
        if (buffer[5] & 0x08) // source network present
            offset += 3 + buffer[offset + 2];
        if (static_cast<size_t>(n) <= offset)
            return {};
        return std::vector<uint8_t>(buffer + offset, buffer + n);
    }

private:
    int fd_;
    sockaddr_in to_{};
};

inline void ObjectId(std::vector<uint8_t>& out, uint8_t contextTag, uint32_t type, uint32_t instance) {
    // The type takes the upper 10 bits and the instance the lower 22, so an instance above 4194303
    // would spill into the type. Type 2, instance 5 gives 0x00800005, sent as 00 80 00 05 behind
    // the tag byte.
    const uint32_t v = (type << 22) | instance;
    out.insert(out.end(), {static_cast<uint8_t>((contextTag << 4) | 0x0C), static_cast<uint8_t>(v >> 24),
                           static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

inline std::vector<uint8_t> ReadPropertyRequest(uint8_t invoke, uint32_t type, uint32_t instance, uint8_t property) {
    // Confirmed request that accepts a segmented reply, the segment and APDU sizes accepted, the
    // invoke id, and service 12, ReadProperty.
    std::vector<uint8_t> a = {0x02, 0x75, invoke, 12};
    ObjectId(a, 0, type, instance);
    // 0x19 is context tag 1 with a length of one byte, so only property ids up to 255 can be asked
    // for.
    a.insert(a.end(), {0x19, property});
    return a;
}

// Starts the device on a free loopback port with that many analog values.
inline int StartDevice(int32_t instance, int analogValues) {
    stavik_mem_init();
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Ports 20000 to 59999; when the start fails, the loop draws another, up to 20 times,
        // before -1 is returned.
        const int port = 20000 + static_cast<int>(random() % 40000);
        StavikInitParams params{};
        params.device_instance = instance;
        char* cs = stavik_allocate_connect_string(params.ports, 0, STAVIK_CONNECT_STRING_SIZE);
        std::snprintf(cs, STAVIK_CONNECT_STRING_SIZE,
                      "TYPE=BACNETIP;NETWORK=1;UDPPORT=%d;IPADDRESS=127.0.0.1;SUBNETMASK=255.0.0.0;", port);
        const int result = stavik_init(&params);
        // Released before the result is looked at, so a failed attempt frees its strings as well.
        stavik_destroy_connect_strings(params.ports);
        if (result != 0)
            continue;
        // All texts are built before any pointer is taken, because a growing vector moves its
        // strings and would leave the batch pointers dangling. Value 3 of device 1001 reads
        // "1001;2;3;AV 3;".
        std::vector<std::string> texts;
        for (int i = 1; i <= analogValues; ++i)
            texts.push_back(std::to_string(instance) + ";2;" + std::to_string(i) + ";AV " + std::to_string(i) + ";");
        // Inserts at most 256 objects per call: 600 values go in as 256, 256 and 88.
        for (size_t start = 0; start < texts.size(); start += 256) {
            std::vector<char*> batch;
            for (size_t i = start; i < texts.size() && i < start + 256; ++i)
                batch.push_back(texts[i].data());
            std::vector<int32_t> results(batch.size());
            stavik_insert_object(batch.data(), results.data(), static_cast<int>(batch.size()));
        }
        return port;
    }
    return -1;
}

inline std::vector<int> TaskIds() {
    std::vector<int> ids;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ids.push_back(std::atoi(e->d_name));
        ::closedir(d);
    }
    return ids;
}

// The process's threads whose name starts with name.
inline std::vector<int> ThreadsNamed(const char* name) {
    std::vector<int> found;
    char path[128];
    for (int tid : TaskIds()) {
        std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
        // Stays empty when the thread has ended since the listing, so it matches no non-empty
        // name.
        char comm[64] = {};
        if (FILE* f = std::fopen(path, "r")) {
            if (!std::fgets(comm, sizeof comm, f))
                comm[0] = 0;
            std::fclose(f);
        }
        // A prefix comparison also copes with the newline that ends comm. Linux keeps only 15
        // characters of a thread name, so a longer name finds nothing.
        if (std::strncmp(comm, name, std::strlen(name)) == 0)
            found.push_back(tid);
    }
    return found;
}

// The CPUs this process may run on.
inline std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

// Keeps a thread (0: the calling one) on one CPU.
inline bool PinToCpu(int tid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(tid, sizeof set, &set) == 0;
}

// CPU seconds used so far by the process's thread of that name.
inline double ThreadCpuSeconds(const char* name) {
    char path[128];
    double total = 0;
    for (int tid : ThreadsNamed(name)) {
        std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
        if (FILE* f = std::fopen(path, "r")) {
            char line[1024] = {};
            if (std::fgets(line, sizeof line, f)) {
                // The thread name stands in parentheses and may itself hold spaces or parentheses,
                // so the fields are counted from the last one; p + 2 is the state letter.
                const char* p = std::strrchr(line, ')');
                unsigned long utime = 0, stime = 0;
                if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
                    total += static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
            }
            std::fclose(f);
        }
    }
    return total;
}

// Takes p from 0 to 1 and reorders the caller's samples. The rank is rounded down without
// interpolation: 10 samples at 0.95 give 8.55, so index 8, the ninth smallest.
inline double Percentile(std::vector<double>& v, double p) {
    if (v.empty())
        return 0;
    const size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

} // namespace bench
