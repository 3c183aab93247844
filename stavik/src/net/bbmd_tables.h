// The foreign device table of a BBMD.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "net/bvlc_codec.h"

namespace stavik::net {

using SteadyTime = std::chrono::steady_clock::time_point;

// One IP address (several UDP ports) may hold only a share of the table, and
// a registration is kept at most kMaxTtl, so that one sender can neither fill
// the table nor hold its entries for hours.
class ForeignDeviceTable {
public:
    static constexpr std::chrono::seconds kGrace{30}; // added to every registration's TTL
    static constexpr uint16_t kMaxTtl = 1800;         // the longest time to live a port can be given

    explicit ForeignDeviceTable(size_t capacity) : capacity_(capacity) {}
    size_t capacity() const { return capacity_; }
    size_t size() const { return entries_.size(); }
    // Entries one IP address may hold: a quarter of the table, at least one.
    size_t perAddressLimit() const { return capacity_ / 4 > 0 ? capacity_ / 4 : 1; }
    static uint16_t grantedTtl(uint16_t asked) { return asked < kMaxTtl ? asked : kMaxTtl; }

    // Adds or renews (with the granted TTL); false when the table is full,
    // has no room at all, or the address already holds its share.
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
