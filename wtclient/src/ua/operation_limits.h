// The most operations a server takes in one request of each service the
// client sends in batches (Server.ServerCapabilities.OperationLimits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ua/services.h"

namespace wt::ua {

struct OperationLimits {
    // 0: no limit
    uint32_t maxNodesPerRead = 0;
    uint32_t maxNodesPerBrowse = 0; // Browse and BrowseNext
    uint32_t maxNodesPerTranslate = 0;
    uint32_t maxMonitoredItemsPerCall = 0; // CreateMonitoredItems and DeleteMonitoredItems
};

// The values to read, in one Read, for DecodeOperationLimits.
std::vector<ReadValueId> OperationLimitNodes();
// A limit that is missing, bad, zero or not an integer counts as none.
OperationLimits DecodeOperationLimits(const std::vector<DataValue>& values);

// Items per request: preferredOps operations at most, within limit (0:
// none), each item taking opsPerItem operations; at least one item.
size_t BatchSize(size_t preferredOps, uint32_t limit, size_t opsPerItem = 1);

} // namespace wt::ua
