/*
 * Lists the server variables that hold the request limits, turns the values read into
 * OperationLimits and sizes batches by them. Results are matched to limits by position alone, so
 * they must arrive in the order of OperationLimitNodes.
 */
#include "ua/operation_limits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wt::ua {

namespace {
// Standard variables below Server.ServerCapabilities.OperationLimits.
enum : uint32_t {
    kMaxNodesPerRead = 11705,
    kMaxNodesPerBrowse = 11710,
    kMaxNodesPerTranslateBrowsePaths = 11712,
    kMaxMonitoredItemsPerCall = 11714,
};
// This order is what the indexes 0 to 3 in DecodeOperationLimits refer to; change both together.
constexpr uint32_t kLimitNodes[] = {kMaxNodesPerRead, kMaxNodesPerBrowse, kMaxNodesPerTranslateBrowsePaths,
                                    kMaxMonitoredItemsPerCall};

uint32_t LimitOf(const DataValue& dv) {
    const Variant& v = dv.value;
    if ((dv.hasStatus && IsBad(dv.status)) || v.isArray || v.type < BuiltinType::SByte ||
        v.type > BuiltinType::UInt64)
        return 0;
    double n = 0;
    if (!NumericValue(v, n) || n < 1)
        return 0;
    // Clamped before the cast, because converting a double outside the range of uint32_t is
    // undefined.
    return n >= std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(n);
}
} // namespace

std::vector<ReadValueId> OperationLimitNodes() {
    std::vector<ReadValueId> nodes;
    for (uint32_t id : kLimitNodes)
        nodes.push_back({NodeId::Numeric(0, id), kAttrValue});
    return nodes;
}

OperationLimits DecodeOperationLimits(const std::vector<DataValue>& values) {
    auto at = [&](size_t i) { return i < values.size() ? LimitOf(values[i]) : 0; };
    OperationLimits l;
    l.maxNodesPerRead = at(0);
    l.maxNodesPerBrowse = at(1);
    l.maxNodesPerTranslate = at(2);
    l.maxMonitoredItemsPerCall = at(3);
    return l;
}

// With 1000 preferred operations, a limit of 100 and 3 operations per item, 100 / 3 gives 33
// items.
size_t BatchSize(size_t preferredOps, uint32_t limit, size_t opsPerItem) {
    size_t ops = limit ? std::min<size_t>(preferredOps, limit) : preferredOps;
    return std::max<size_t>(1, ops / std::max<size_t>(opsPerItem, 1));
}

} // namespace wt::ua
