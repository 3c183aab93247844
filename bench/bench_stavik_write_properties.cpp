// stavik_object_write_properties_ex with Reliability and Present_Value of
// 10,000 analog values in one call, as the gateway's update pass makes it
// every tick: once with the values unchanged, once with every value changed.
// Arguments: objects (10000), calls per case (50), case ("unchanged",
// "changed", or both when left out; one case alone suits callgrind).
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "stavik_bench_client.h"

using namespace bench;

namespace {

constexpr int32_t kDevice = 778;

// Orders by object type, then instance, then property id, so (2, 5, 85) comes before (2, 5, 103),
// and both before (2, 6, 85). The array index takes no part: two entries that differ only there
// compare equal. Comparing instead of subtracting keeps large ids from overflowing.
int CompareValues(const void* a, const void* b) {
    const auto* x = static_cast<const StavikPropertyValue*>(a);
    const auto* y = static_cast<const StavikPropertyValue*>(b);
    const int32_t kx[] = {x->object_type, x->object_instance, x->property_id};
    const int32_t ky[] = {y->object_type, y->object_instance, y->property_id};
    for (int i = 0; i < 3; ++i)
        if (kx[i] != ky[i])
            return kx[i] < ky[i] ? -1 : 1;
    return 0;
}

// Both values are cleared before the entry that holds them is released. The entry must come from
// stavik_malloc, as in MakeWrites.
void FreeValue(void* element) {
    auto* e = static_cast<StavikPropertyValue*>(element);
    stavik_ClearBACnetDataType(&e->value);
    stavik_ClearBACnetDataType(&e->value2);
    stavik_free(e);
}

int g_reports = 0;
void OnChange(const int32_t*, uint8_t, const BACnetData*, int32_t, void*, uint8_t) { ++g_reports; }

// Makes two entries for each object, so 10,000 objects give a table of 20,000 values. The caller
// owns the table and deletes it.
StavikTable* MakeWrites(int objects) {
    StavikTable* list = stavik_st_create(112, FreeValue, 1, CompareValues, 0, 0);
    for (int i = 1; i <= objects; ++i) {
        for (const int32_t property : {103, 85}) { // Reliability, Present_Value
            auto* e = static_cast<StavikPropertyValue*>(stavik_malloc(sizeof(StavikPropertyValue)));
            e->object_type = 2;
            e->object_instance = i;
            e->property_id = property;
            e->array_index = -1;
            e->kind = 8;
            e->device_instance = kDevice;
            // The tag must agree with the union member in use: SetValues later fills u.real for
            // property 85 alone.
            e->value.tag = property == 85 ? STAVIK_TYPE_REAL : STAVIK_TYPE_ENUMERATED;
            e->error = STAVIK_PV_NOT_DONE;
            stavik_st_insert(list, e, 0, 0);
        }
    }
    return list;
}

// Each Present_Value becomes the base plus the object's instance, so a new base changes all of
// them: object 7 holds 7, then 8, then 9. Reliability entries stay as they are.
void SetValues(StavikTable* list, float presentValue) {
    for (int i = 0; i < stavik_st_size(list); ++i) {
        auto* e = static_cast<StavikPropertyValue*>(stavik_item_by_index(list, 0, i));
        if (e->property_id == 85)
            e->value.u.real = presentValue + static_cast<float>(e->object_instance);
    }
}

// Median and best of `runs` calls, in milliseconds; values change between calls when `changing`.
void Measure(StavikTable* list, int runs, bool changing) {
    std::vector<double> ms;
    g_reports = 0;
    for (int r = 0; r < runs; ++r) {
        // Done before the clock starts, so filling the table is not timed. The base starts at 1
        // because main has already written base 0, which makes even the first run a change.
        if (changing)
            SetValues(list, static_cast<float>(r + 1));
        const auto start = Clock::now();
        const int result = stavik_object_write_properties_ex(list, 0);
        ms.push_back(Micros(Clock::now() - start) / 1000.0);
        if (result != 0) {
            std::fprintf(stderr, "write_properties_ex failed\n");
            std::exit(1);
        }
    }
    // Sorting lets the figures be read by index: with 50 runs the median is entry 25 and the p90
    // entry 45. A median of 4 ms over 20,000 values prints as 200 ns per value.
    std::sort(ms.begin(), ms.end());
    std::printf("%d values, %s: median %.2f ms, best %.2f ms, p90 %.2f ms (%.0f ns per value), %d reports\n",
                stavik_st_size(list), changing ? "all changed" : "unchanged", ms[ms.size() / 2], ms.front(),
                ms[ms.size() * 9 / 10], ms[ms.size() / 2] * 1e6 / stavik_st_size(list), g_reports);
}

} // namespace

int main(int argc, char** argv) {
    const int objects = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
    const std::string_view only = argc > 3 ? argv[3] : "";
    if (StartDevice(kDevice, objects) < 0) {
        std::fprintf(stderr, "the device did not start\n");
        return 1;
    }
    stavik_set_callback(STAVIK_CALLBACK_PROPERTY_CHANGED, reinterpret_cast<void (*)(void)>(&OnChange));
    StavikTable* list = MakeWrites(objects);
    SetValues(list, 0.0f);
    // Untimed write that brings the device to base 0, so the unchanged case repeats values already
    // written. Its reports do not count, since Measure zeroes the counter.
    stavik_object_write_properties_ex(list, 0);
    // Each case is left out only when the other one is named, so an unknown word runs both.
    if (only != "changed")
        Measure(list, runs, false);
    if (only != "unchanged")
        Measure(list, runs, true);
    stavik_st_delete(list);
    stavik_destroy();
    return 0;
}
