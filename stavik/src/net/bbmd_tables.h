// The foreign device table of a BBMD.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "net/bvlc_codec.h"

namespace stavik::net {

using SteadyTime = std::chrono::steady_clock::time_point;

class ForeignDeviceTable {
public:
    static constexpr std::chrono::seconds kGrace{30}; // added to every registration's TTL

    explicit ForeignDeviceTable(size_t capacity) : capacity_(capacity) {}
    size_t capacity() const { return capacity_; }
    size_t size() const { return entries_.size(); }

    // Adds or renews; false when the table is full (or has no room at all).
    bool registerDevice(const BipAddress& address, uint16_t ttl, SteadyTime now);
    bool remove(const BipAddress& address);
    bool contains(const BipAddress& address) const;
    // Drops entries whose time ran out.
    void purge(SteadyTime now);
    std::vector<FdtEntryWire> snapshot(SteadyTime now) const;

    template <typename Fn> void forEach(Fn&& fn) const {
        for (const auto& e : entries_)
            fn(e.address);
    }

private:
    struct Entry {
        BipAddress address;
        uint16_t ttl;
        SteadyTime expires;
    };
    size_t capacity_;
    std::vector<Entry> entries_;
};

} // namespace stavik::net
