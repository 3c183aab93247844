#include <algorithm>
#include <cstdint>
#include <vector>

#include "bacnet/bacnet_wrappers.h"
#include "engine/gateway/property_batch.h"

namespace {

// Signed order kept in unsigned keys.
uint64_t Ordered(int32_t value) { return static_cast<uint32_t>(value) ^ 0x80000000u; }

// The list's key order (device, type, instance, property) as two integers;
// the index keeps equal keys in their given order.
struct SortKey {
    uint64_t High;
    uint64_t Low;
    uint32_t Index;
    bool operator<(const SortKey& other) const {
        if (High != other.High)
            return High < other.High;
        if (Low != other.Low)
            return Low < other.Low;
        return Index < other.Index;
    }
};

} // namespace

// The elements lie in one block that the list does not own: inserted in key
// order, each lands at the list's end, and no value costs an allocation.
int WritePropertyBatch(const std::vector<PropertyWrite>& writes) {
    std::vector<SortKey> keys;
    keys.reserve(writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        const PropertyWrite& w = writes[i];
        keys.push_back({Ordered(w.DeviceInstance) << 32 | Ordered(w.ObjectType),
                        Ordered(w.Instance) << 32 | Ordered(w.PropertyId), static_cast<uint32_t>(i)});
    }
    std::sort(keys.begin(), keys.end());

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
    return stavik_object_write_properties_ex(list.Handle(), 0);
}
