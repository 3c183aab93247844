#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "bacnet/bacnet_wrappers.h"
#include "engine/gateway/property_batch.h"
#include "engine/gateway/thread_scratch.h"

namespace {

constexpr size_t kRadixMinimum = 256;

struct Keyed {
    uint64_t Key;
    uint32_t Index;
};

// A batch's working buffers, kept on the thread up to about a pass slice's
// worth (the update pass writes 4,096 values at a time).
struct BatchBuffers {
    std::vector<Keyed> Keys, Spare;
    std::vector<StavikPropertyValue> Elements;
    size_t Bytes() const {
        return (Keys.capacity() + Spare.capacity()) * sizeof(Keyed) +
               Elements.capacity() * sizeof(StavikPropertyValue);
    }
};
using BatchScratch = ThreadScratch<BatchBuffers, size_t{2} << 20>;

// Type (10 bits), instance and property (22 bits each) in one integer, in
// the list's order, each field on whole bytes (type from bit 48, instance
// from bit 24); false when a write is of another device or out of range.
bool PackKeys(const std::vector<PropertyWrite>& writes, std::vector<Keyed>& keys) {
    keys.clear();
    keys.reserve(writes.size());
    const int32_t device = writes.empty() ? 0 : writes.front().DeviceInstance;
    for (size_t i = 0; i < writes.size(); ++i) {
        const PropertyWrite& w = writes[i];
        if (w.DeviceInstance != device || w.ObjectType < 0 || w.ObjectType >= 1 << 10 || w.Instance < 0 ||
            w.Instance >= 1 << 22 || w.PropertyId < 0 || w.PropertyId >= 1 << 22)
            return false;
        keys.push_back({static_cast<uint64_t>(w.ObjectType) << 48 | static_cast<uint64_t>(w.Instance) << 24 |
                            static_cast<uint64_t>(w.PropertyId),
                        static_cast<uint32_t>(i)});
    }
    return true;
}

// Stable sort by Key, a byte at a time; the counts of every byte come from
// one read, and a byte that is the same in every key costs no pass.
void RadixSort(std::vector<Keyed>& keys, std::vector<Keyed>& spare) {
    constexpr int kDigits = 8;
    uint32_t counts[kDigits][256] = {};
    for (const Keyed& k : keys)
        for (int d = 0; d < kDigits; ++d)
            ++counts[d][k.Key >> (8 * d) & 0xFF];
    spare.resize(keys.size());
    for (int d = 0; d < kDigits; ++d) {
        const int shift = 8 * d;
        uint32_t* count = counts[d];
        if (count[keys.front().Key >> shift & 0xFF] == keys.size())
            continue;
        uint32_t total = 0;
        for (int b = 0; b < 256; ++b)
            total += std::exchange(count[b], total);
        for (const Keyed& k : keys)
            spare[count[k.Key >> shift & 0xFF]++] = k;
        keys.swap(spare);
    }
}

// keys: indexes of writes in the list's key order (device, type, instance,
// property); equal keys keep their given order.
void KeyOrder(const std::vector<PropertyWrite>& writes, BatchBuffers& buffers) {
    std::vector<Keyed>& keys = buffers.Keys;
    keys.clear();
    if (writes.empty())
        return;
    if (PackKeys(writes, keys)) {
        // small batches sort plainly
        if (keys.size() >= kRadixMinimum)
            RadixSort(keys, buffers.Spare);
        else
            std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
                return a.Key != b.Key ? a.Key < b.Key : a.Index < b.Index;
            });
        return;
    }
    keys.resize(writes.size());
    for (size_t i = 0; i < writes.size(); ++i)
        keys[i] = {0, static_cast<uint32_t>(i)};
    std::stable_sort(keys.begin(), keys.end(), [&writes](const Keyed& a, const Keyed& b) {
        const PropertyWrite& x = writes[a.Index];
        const PropertyWrite& y = writes[b.Index];
        return std::tie(x.DeviceInstance, x.ObjectType, x.Instance, x.PropertyId) <
               std::tie(y.DeviceInstance, y.ObjectType, y.Instance, y.PropertyId);
    });
}

} // namespace

// The elements lie in one block that the list does not own: inserted in key
// order, each lands at the list's end, and no value costs an allocation.
int WritePropertyBatch(const std::vector<PropertyWrite>& writes) {
    BatchScratch buffers;
    KeyOrder(writes, *buffers);
    const std::vector<Keyed>& keys = buffers->Keys;
    std::vector<StavikPropertyValue>& elements = buffers->Elements;
    elements.assign(writes.size(), StavikPropertyValue{});
    CBACnetTable list(bacnet::kPropertyValueSize, nullptr, bacnet::PropertyValueOrder, false);
    if (!list.Handle())
        return -1;
    for (size_t i = 0; i < keys.size(); ++i) {
        const PropertyWrite& w = writes[keys[i].Index];
        StavikPropertyValue& element = elements[i];
        bacnet::InitPropertyValue(element, w.DeviceInstance, w.ObjectType, w.Instance, w.PropertyId, -1);
        element.value = w.Value;
        // An equal key gives the stored element, which takes the later value.
        if (auto* stored = static_cast<StavikPropertyValue*>(list.Insert(&element)); stored && stored != &element)
            stored->value = w.Value;
    }
    const int result = stavik_object_write_properties_ex(list.Handle(), 0);
    if (result != 0) {
        // The device answered every element in the list; a repeated key's
        // element stayed outside it.
        for (size_t i = 0; i < keys.size(); ++i)
            if (elements[i].error != STAVIK_PV_NOT_DONE)
                writes[keys[i].Index].Error = elements[i].error;
    }
    return result;
}

int ReadPropertyBatch(std::vector<PropertyWrite>& reads) {
    BatchScratch buffers;
    KeyOrder(reads, *buffers);
    const std::vector<Keyed>& keys = buffers->Keys;
    std::vector<StavikPropertyValue>& elements = buffers->Elements;
    elements.assign(reads.size(), StavikPropertyValue{});
    CBACnetTable list(bacnet::kPropertyValueSize, nullptr, bacnet::PropertyValueOrder, false);
    if (!list.Handle())
        return -1;
    for (size_t i = 0; i < keys.size(); ++i) {
        const PropertyWrite& r = reads[keys[i].Index];
        bacnet::InitPropertyValue(elements[i], r.DeviceInstance, r.ObjectType, r.Instance, r.PropertyId, -1);
        list.Insert(&elements[i]);
    }
    const int result = stavik_object_read_properties_ex(list.Handle(), 0);
    int failures = result != 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        PropertyWrite& r = reads[keys[i].Index];
        StavikPropertyValue& element = elements[i];
        r.Value = BACnetData{};
        // A repeated key's element stayed outside the list: it takes the first one's value.
        const bool repeated = element.error == STAVIK_PV_NOT_DONE && i > 0 && keys[i].Key == keys[i - 1].Key;
        const StavikPropertyValue& answered = repeated ? elements[i - 1] : element;
        r.Error = answered.error;
        if (answered.error == 0 && stavik_access_BACnetData(&r.Value, &answered.value, -1, 1) != 0) {
            r.Value = BACnetData{};
            r.Error = STAVIK_PV_NOT_DONE;
        }
        failures += r.Error != 0;
    }
    for (StavikPropertyValue& element : elements)
        stavik_ClearBACnetDataType(&element.value);
    return failures == 0 ? 0 : -1;
}
