// Latency from an OPC value change to the changed Present_Value that a BACnet
// client reads, with 1,000 and 10,000 tags all changing every second.  The
// values enter where the OPC client library delivers them (the data-change
// callback); the OPC subscription's own wait (the update rate) comes on top.
// A raw BACnet/IP client on loopback polls a sample of the objects.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bench_gateway_fixture.h"
#include "engine/gateway_queues.h"
#include "opc/opc_callbacks.h"

namespace {

using Clock = std::chrono::steady_clock;

// ReadProperty of an analog value's Present_Value; nullopt on timeout.
class RawClient {
public:
    explicit RawClient(int devicePort) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        device_.sin_family = AF_INET;
        device_.sin_port = htons(static_cast<uint16_t>(devicePort));
        device_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~RawClient() { close(fd_); }

    bool ReadPresentValue(int instance, float& value) {
        const uint32_t id = (2u << 22) | static_cast<uint32_t>(instance);
        const uint8_t invoke = ++invoke_;
        uint8_t frame[] = {0x81, 0x0A, 0x00, 17,   0x01, 0x04, 0x00, 0x05, invoke, 0x0C, 0x0C,
                           static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                           static_cast<uint8_t>(id >> 8),  static_cast<uint8_t>(id), 0x19, 0x55};
        sendto(fd_, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&device_), sizeof device_);
        uint8_t reply[512];
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 500) > 0) {
            const ssize_t n = recv(fd_, reply, sizeof reply, 0);
            // BVLC 4, NPDU 2, complex ACK: 0x30 invoke 0x0C, object id 5, property 2, 0x3E, REAL 0x44 + 4.
            for (ssize_t i = 6; i + 5 < n; ++i)
                if (reply[6] == 0x30 && reply[7] == invoke && reply[i] == 0x3E && reply[i + 1] == 0x44) {
                    uint32_t bits = (uint32_t{reply[i + 2]} << 24) | (uint32_t{reply[i + 3]} << 16) |
                                    (uint32_t{reply[i + 4]} << 8) | reply[i + 5];
                    std::memcpy(&value, &bits, 4);
                    return true;
                }
        }
        return false;
    }

private:
    int fd_ = -1;
    sockaddr_in device_{};
    uint8_t invoke_ = 0;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void Measure(int tags, int rounds) {
    const std::string home = bench::MakeHome();
    const int port = 48100 + static_cast<int>(getpid() % 400) + tags % 7;
    bench::ConfigureDevice(port, 78);
    bench::WriteDocument(home, tags);
    Gateway gateway(bench::Hooks());
    gateway.Create();
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        auto next = Clock::now();
        while (!stop.load()) {
            gateway.Tick();
            next += std::chrono::milliseconds(Gateway::kTickMilliseconds);
            std::this_thread::sleep_until(next);
        }
    });

    constexpr int kSamples = 16;
    RawClient client(port);
    std::vector<double> latencies, firstValues;
    // Round 0 brings every object its first value after the start; it is
    // shown on its own.  Each round starts at its own point of the tick
    // period, so the figures cover every phase between a change and the
    // next tick.
    std::mt19937 phases(static_cast<unsigned>(tags));
    std::uniform_int_distribution<int> phase(0, Gateway::kTickMilliseconds * 1000 - 1);
    for (int round = 0; round <= rounds; ++round) {
        std::this_thread::sleep_for(std::chrono::microseconds(phase(phases)));
        const auto roundStart = Clock::now();
        std::vector<Clock::time_point> changed(static_cast<size_t>(tags));
        for (int i = 0; i < tags; ++i) {
            VARIANT v;
            v.vt = VT_R8;
            v.dblVal = (round + 1) * 10.0 + (i % 7);
            changed[static_cast<size_t>(i)] = Clock::now();
            OpcDataChangeCallback(bench::kGroup, i + 1, &v, FileTimeNow(), 192);
        }
        std::vector<bool> seen(kSamples, false);
        int left = kSamples;
        while (left > 0 && Clock::now() - roundStart < std::chrono::milliseconds(900)) {
            for (int s = 0; s < kSamples; ++s) {
                if (seen[static_cast<size_t>(s)])
                    continue;
                const int instance = s * (tags / kSamples);
                float value = 0;
                if (client.ReadPresentValue(instance, value) &&
                    value == static_cast<float>((round + 1) * 10.0 + (instance % 7))) {
                    seen[static_cast<size_t>(s)] = true;
                    --left;
                    (round == 0 ? firstValues : latencies).push_back(std::chrono::duration<double, std::milli>(
                                            Clock::now() - changed[static_cast<size_t>(instance)])
                                            .count());
                }
            }
        }
        std::this_thread::sleep_until(roundStart + std::chrono::seconds(1));
    }
    stop.store(true);
    timer.join();
    gateway.Close();
    std::printf("  %5d tags changing every second: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu samples)\n", tags,
                Percentile(latencies, 0.50), Percentile(latencies, 0.99), Percentile(latencies, 1.0),
                latencies.size());
    std::printf("  %5d tags, first value of every object after the start: p50 %.1f ms, max %.1f ms\n", tags,
                Percentile(firstValues, 0.50), Percentile(firstValues, 1.0));
    std::filesystem::remove_all(home);
}

} // namespace

int main() {
    std::printf("OPC change (data-change callback) -> Present_Value read by a BACnet/IP client\n");
    Measure(1000, 20);
    Measure(10000, 30);
    return 0;
}
