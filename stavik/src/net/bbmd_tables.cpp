/*
 * Stores foreign device registrations in a flat vector, each with its granted TTL and a
 * steady-clock deadline. Registering purges first, while lookup, removal and snapshot work on
 * whatever is stored, so a caller that wants only live entries purges beforehand.
 */
#include "net/bbmd_tables.h"

#include <algorithm>

namespace stavik::net {

bool ForeignDeviceTable::registerDevice(const BipAddress& address, uint16_t asked, SteadyTime now) {
    purge(now); // entries whose time ran out count against no one
    const uint16_t ttl = grantedTtl(asked);
    // Asking for 60 s keeps the entry 60 + 30 = 90 s; asking for 3600 s is cut to 1800 and keeps
    // it 1830 s.
    const SteadyTime expires = now + std::chrono::seconds(ttl) + kGrace;
    size_t sameHost = 0;
    for (auto& e : entries_) {
        if (e.address == address) {
            e.ttl = ttl;
            e.expires = expires;
            return true;
        }
        sameHost += e.address.ip == address.ip;
    }
    // Renewals returned above, so the limits bind new addresses only. With capacity 10 one IP
    // address gets 10 / 4 = 2 entries, and its third port is refused.
    if (entries_.size() >= capacity_ || sameHost >= perAddressLimit())
        return false;
    entries_.push_back({address, ttl, expires});
    return true;
}

bool ForeignDeviceTable::remove(const BipAddress& address) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.address == address; });
    if (it == entries_.end())
        return false;
    entries_.erase(it);
    return true;
}

bool ForeignDeviceTable::contains(const BipAddress& address) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.address == address; });
}

void ForeignDeviceTable::purge(SteadyTime now) {
    std::erase_if(entries_, [&](const Entry& e) { return e.expires <= now; });
}

std::vector<FdtEntryWire> ForeignDeviceTable::snapshot(SteadyTime now) const {
    std::vector<FdtEntryWire> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(e.expires - now).count();
        out.push_back({e.address, e.ttl, static_cast<uint16_t>(std::clamp<long long>(left, 0, 0xFFFF))});
    }
    return out;
}

} // namespace stavik::net
