// Grouping of a send batch into runs that can leave as one UDP segmentation
// offload send: one destination, equal lengths (the last may be shorter).
// Each destination still gets its datagrams in the order they were queued.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/bvlc_codec.h"

namespace stavik::net {

struct SegmentRun {
    uint16_t begin = 0; // into the order
    uint16_t count = 0;
    uint16_t segment = 0; // length of every datagram but the last
};

struct SegmentLimits {
    size_t maxSegments = 64;      // per send, the kernel's own limit
    size_t maxBytes = 60000;      // per send, under one IP packet
    size_t maxSegment = 1472;     // an Ethernet frame without IP and UDP headers
};

constexpr size_t kMaxPlannedDatagrams = 256;

// Writes the datagram indexes in send order to order (size >= destinations.size())
// and the runs over it to runs (same size); gives the number of runs.  At most
// kMaxPlannedDatagrams are planned.
size_t planSegmentRuns(std::span<const BipAddress> destinations, std::span<const size_t> lengths,
                       std::span<uint16_t> order, std::span<SegmentRun> runs, const SegmentLimits& limits = {});

} // namespace stavik::net
