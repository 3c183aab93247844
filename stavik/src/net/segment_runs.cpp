/*
 * Plans a batch greedily: each datagram not yet taken opens a run, and later ones to the same
 * destination join it while the limits allow. The order written is a permutation of the planned
 * indexes, and each run is a contiguous stretch of it.
 */
#include "net/segment_runs.h"

#include <algorithm>

namespace stavik::net {

size_t planSegmentRuns(std::span<const BipAddress> destinations, std::span<const size_t> lengths,
                       std::span<uint16_t> order, std::span<SegmentRun> runs, const SegmentLimits& limits) {
    const size_t n =
        std::min({destinations.size(), lengths.size(), order.size(), runs.size(), kMaxPlannedDatagrams});
    bool taken[kMaxPlannedDatagrams];
    std::fill_n(taken, n, false);

    size_t placed = 0, runCount = 0;
    for (size_t i = 0; i < n; ++i) {
        if (taken[i])
            continue;
        taken[i] = true;
        SegmentRun run{static_cast<uint16_t>(placed), 1, static_cast<uint16_t>(std::min<size_t>(lengths[i], 0xFFFF))};
        order[placed++] = static_cast<uint16_t>(i);
        const size_t segment = lengths[i];
        if (segment > 0 && segment <= limits.maxSegment) {
            size_t bytes = segment;
            // Lengths 100, 100, 40, 100 to one destination give a run of three, closed by the 40,
            // and a run of one. With the default limits, 1472-octet datagrams stop at 40 per run,
            // since 41 would make 60352 bytes.
            for (size_t j = i + 1; j < n && run.count < limits.maxSegments; ++j) {
                // Other destinations are skipped, not a reason to stop, as order matters only
                // within one destination.
                if (taken[j] || !(destinations[j] == destinations[i]))
                    continue;
                // any later datagram to this destination must not overtake this one
                if (lengths[j] == 0 || lengths[j] > segment || bytes + lengths[j] > limits.maxBytes)
                    break;
                taken[j] = true;
                order[placed++] = static_cast<uint16_t>(j);
                ++run.count;
                bytes += lengths[j];
                if (lengths[j] < segment)
                    break; // a shorter one ends the run
            }
        }
        runs[runCount++] = run;
    }
    return runCount;
}

} // namespace stavik::net
