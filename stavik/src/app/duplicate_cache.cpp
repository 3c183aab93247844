/*
 * Maps a transaction key to the reply already given, checked against a hash of the request octets
 * and bounded by an expiry time and an entry count.
 */
#include "app/duplicate_cache.h"

namespace stavik {

uint64_t DuplicateCache::Fingerprint(std::span<const uint8_t> request) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (uint8_t b : request) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h ^ request.size();
}

const std::vector<uint8_t>* DuplicateCache::find(const TransactionKey& key, uint64_t fingerprint,
                                                 Clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end())
        return nullptr;
    if (it->second.expires <= now) {
        entries_.erase(it);
        return nullptr;
    }
    // A known key with another fingerprint counts as a new request; the old entry stays until
    // store() overwrites it or it expires. The pointer is good only until that entry is changed or
    // erased.
    return it->second.fingerprint == fingerprint ? &it->second.reply : nullptr;
}

void DuplicateCache::store(const TransactionKey& key, uint64_t fingerprint, std::span<const uint8_t> reply,
                           Clock::time_point expires) {
    // Overwriting a known key needs no room. For a new one the expired entries go first; if that
    // frees nothing, whichever entry the map lists first makes way.
    if (entries_.size() >= kMaxEntries && !entries_.count(key)) {
        prune(Clock::now());
        if (entries_.size() >= kMaxEntries)
            entries_.erase(entries_.begin());
    }
    Entry& e = entries_[key];
    e.fingerprint = fingerprint;
    e.expires = expires;
    e.reply.assign(reply.begin(), reply.end());
}

void DuplicateCache::prune(Clock::time_point now) {
    std::erase_if(entries_, [&](const auto& kv) { return kv.second.expires <= now; });
}

} // namespace stavik
