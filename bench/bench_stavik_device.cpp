// COV notification latency and rate: a workstation subscribes to 100 analog
// values, the program writes new values the way the gateway does (one
// property list per tick); the time from the write call to the arrival of
// each notification is measured.  Then the resident memory of a device of
// 100,000 analog value objects.
#include <algorithm>
#include <fstream>

#include "stavik_bench_client.h"

using namespace bench;

namespace {

constexpr int32_t kDevice = 778;

int ComparePv(const void* a, const void* b) {
    const auto* x = static_cast<const StavikPropertyValue*>(a);
    const auto* y = static_cast<const StavikPropertyValue*>(b);
    if (x->object_instance != y->object_instance)
        return x->object_instance < y->object_instance ? -1 : 1;
    return x->property_id < y->property_id ? -1 : x->property_id > y->property_id;
}

void FreePv(void* e) {
    auto* v = static_cast<StavikPropertyValue*>(e);
    stavik_ClearBACnetDataType(&v->value);
    stavik_free(v);
}

// One write call with Present_Value of the given objects.
void WriteValues(uint32_t first, uint32_t count, float value) {
    StavikTable* list = stavik_st_create(112, FreePv, 1, ComparePv, 0, 0);
    for (uint32_t i = first; i < first + count; ++i) {
        auto* e = static_cast<StavikPropertyValue*>(stavik_malloc(sizeof(StavikPropertyValue)));
        e->object_type = 2;
        e->object_instance = static_cast<int32_t>(i);
        e->property_id = 85;
        e->array_index = -1;
        e->kind = 8;
        e->device_instance = kDevice;
        e->value.tag = STAVIK_TYPE_REAL;
        e->value.u.real = value;
        stavik_st_insert(list, e, 0, 0);
    }
    stavik_object_write_properties_ex(list, 0);
    stavik_st_delete(list);
}

double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void MeasureCov(int port) {
    UdpClient client(port);
    for (uint32_t i = 1; i <= 100; ++i) { // unconfirmed, one hour
        std::vector<uint8_t> s = {0x00, 0x05, static_cast<uint8_t>(i), 5, 0x09, static_cast<uint8_t>(i)};
        ObjectId(s, 1, 2, i);
        s.insert(s.end(), {0x29, 0x00, 0x3A, 0x0E, 0x10});
        client.sendApdu(s);
    }
    // the acks and the initial notifications
    size_t drained = 0;
    while (!client.receive(200).empty())
        ++drained;
    // one object per write call: latency of a single change
    std::vector<double> latency;
    for (int round = 0; round < 200; ++round) {
        const uint32_t instance = 1 + static_cast<uint32_t>(round % 100);
        const auto t0 = Clock::now();
        WriteValues(instance, 1, static_cast<float>(round + 1000));
        const auto apdu = client.receive(1000);
        if (apdu.size() < 2 || apdu[0] != 0x10 || apdu[1] != 2)
            break;
        latency.push_back(Micros(Clock::now() - t0));
    }
    std::printf("COV: %zu of 200 single changes notified, write-to-arrival p50 %.1f us, p99 %.1f us, max %.1f us\n",
                latency.size(), Percentile(latency, 0.5), Percentile(latency, 0.99),
                latency.empty() ? 0.0 : *std::max_element(latency.begin(), latency.end()));
    // all 100 objects per write call: notification rate
    const auto start = Clock::now();
    size_t received = 0;
    for (int round = 0; round < 100; ++round) {
        WriteValues(1, 100, static_cast<float>(round * 10));
        while (received < static_cast<size_t>(round + 1) * 100) {
            if (client.receive(1000).empty())
                break;
            ++received;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("COV: %zu notifications for 100 write calls of 100 values in %.3f s: %.0f notifications per second\n",
                received, seconds, static_cast<double>(received) / seconds);
}

} // namespace

int main() {
    const double baseline = ResidentMb();
    const int port = StartDevice(kDevice, 100);
    if (port < 0) {
        std::printf("device did not start\n");
        return 1;
    }
    MeasureCov(port);
    stavik_destroy();

    const double before = ResidentMb();
    const auto t0 = Clock::now();
    if (StartDevice(kDevice, 100000) < 0)
        return 1;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("device of 100,000 analog values: resident %.1f MB (process), %.1f MB above the stack before it "
                "(baseline %.1f MB), created in %.2f s\n",
                ResidentMb(), ResidentMb() - before, baseline, seconds);
    stavik_destroy();
    stavik_mem_term();
    return 0;
}
