// Replies to recent confirmed requests that change something, so that a
// retried request (same peer, invoke id and bytes) gets the same reply
// without being carried out twice.  Reads are simply answered again.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "app/apdu_transport.h"

namespace stavik {

class DuplicateCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxEntries = 2048;

    static uint64_t Fingerprint(std::span<const uint8_t> request);

    // The cached reply of this very request, or null.
    const std::vector<uint8_t>* find(const TransactionKey& key, uint64_t fingerprint, Clock::time_point now);
    void store(const TransactionKey& key, uint64_t fingerprint, std::span<const uint8_t> reply,
               Clock::time_point expires);
    void prune(Clock::time_point now);
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        uint64_t fingerprint;
        Clock::time_point expires;
        std::vector<uint8_t> reply;
    };
    std::unordered_map<TransactionKey, Entry, TransactionKeyHash> entries_;
};

} // namespace stavik
