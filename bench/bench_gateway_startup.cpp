// Start-up of the gateway with 100,000 tags: the device start, the tag
// document, one BACnet object per tag, the items, the indexes; resident
// memory per tag afterwards.
#include <chrono>
#include <cstdio>

#include "bench_gateway_fixture.h"

int main() {
    constexpr int kTags = 100000;
    const std::string home = bench::MakeHome();
    bench::ConfigureDevice(47990 + getpid() % 500, 77);
    bench::WriteDocument(home, kTags);

    const long before = bench::ResidentKilobytes();
    const auto start = std::chrono::steady_clock::now();
    long after = 0;
    double seconds = 0;
    {
        Gateway gateway(bench::Hooks());
        gateway.Create();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        after = bench::ResidentKilobytes();
        std::printf("Gateway start with %d tags: %.2f s (device %s, %zu tags loaded)\n", kTags, seconds,
                    gateway.DeviceStartResult() == 0 ? "running" : "FAILED", gateway.Database().TagCount());
        std::printf("Resident memory: %ld KB before, %ld KB after: %.0f bytes per tag\n", before, after,
                    (after - before) * 1024.0 / kTags);
        gateway.Close();
    }
    std::filesystem::remove_all(home);
    return 0;
}
