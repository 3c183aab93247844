#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "bacnet/bacnet_wrappers.h"
#include "engine/gateway/property_batch.h"

namespace {

constexpr size_t kRadixMinimum = 1024;

struct Keyed {
    uint64_t Key;
    uint32_t Index;
};

// Type (10 bits), instance and property (22 bits each) in one integer, in
// the list's order; false when a write is of another device or out of range.
bool PackKeys(const std::vector<PropertyWrite>& writes, std::vector<Keyed>& keys) {
    keys.clear();
    keys.reserve(writes.size());
    const int32_t device = writes.empty() ? 0 : writes.front().DeviceInstance;
    for (size_t i = 0; i < writes.size(); ++i) {
        const PropertyWrite& w = writes[i];
        if (w.DeviceInstance != device || w.ObjectType < 0 || w.ObjectType >= 1 << 10 || w.Instance < 0 ||
            w.Instance >= 1 << 22 || w.PropertyId < 0 || w.PropertyId >= 1 << 22)
            return false;
        keys.push_back({static_cast<uint64_t>(w.ObjectType) << 44 | static_cast<uint64_t>(w.Instance) << 22 |
                            static_cast<uint64_t>(w.PropertyId),
                        static_cast<uint32_t>(i)});
    }
    return true;
}

// Stable sort by Key: four passes of 14 bits, a pass skipped where every
// key has the same digit.
void RadixSort(std::vector<Keyed>& keys) {
    constexpr int kBits = 14;
    constexpr size_t kBuckets = size_t{1} << kBits;
    std::vector<Keyed> other(keys.size());
    std::vector<uint32_t> counts(kBuckets);
    for (int shift = 0; shift < 56; shift += kBits) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (const Keyed& k : keys)
            ++counts[k.Key >> shift & (kBuckets - 1)];
        if (counts[keys.front().Key >> shift & (kBuckets - 1)] == keys.size())
            continue;
        uint32_t total = 0;
        for (uint32_t& count : counts)
            total += std::exchange(count, total);
        for (const Keyed& k : keys)
            other[counts[k.Key >> shift & (kBuckets - 1)]++] = k;
        keys.swap(other);
    }
}

// Indexes of writes in the list's key order (device, type, instance,
// property); equal keys keep their given order.
std::vector<Keyed> KeyOrder(const std::vector<PropertyWrite>& writes) {
    std::vector<Keyed> keys;
    if (writes.empty())
        return keys;
    if (PackKeys(writes, keys)) {
        // a radix pass costs its buckets: small batches sort plainly
        if (keys.size() >= kRadixMinimum)
            RadixSort(keys);
        else
            std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
                return a.Key != b.Key ? a.Key < b.Key : a.Index < b.Index;
            });
        return keys;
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
    return keys;
}

} // namespace

// The elements lie in one block that the list does not own: inserted in key
// order, each lands at the list's end, and no value costs an allocation.
int WritePropertyBatch(const std::vector<PropertyWrite>& writes) {
    const std::vector<Keyed> keys = KeyOrder(writes);
    std::vector<StavikPropertyValue> elements(writes.size());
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
    const std::vector<Keyed> keys = KeyOrder(reads);
    std::vector<StavikPropertyValue> elements(reads.size());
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
