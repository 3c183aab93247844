/*
 * Each request stays in pending_ under its invoke id until a reply, the last timeout or
 * cancelAll() removes it. send() stores the encoded APDU and arms a timer, whose callback resends
 * the same octets under the same id and arms again. onReply() and the last timeout both end in
 * finish().
 */
#include "app/client_transactions.h"

#include "codec/bacnet_enums.h"
#include "objects/property_defs.h"

namespace stavik {

ClientTransactions::ClientTransactions(IoLoop& loop, ApduTransport& transport) : loop_(loop), transport_(transport) {}

ClientTransactions::~ClientTransactions() { cancelAll(); }

bool ClientTransactions::send(const BacnetAddress& to, uint8_t service, std::span<const uint8_t> data, Done done) {
    if (pending_.size() >= 255)
        return false;
    // At most 254 requests are waiting here, so a free id exists among the 256 and the search
    // ends; nextId_ wraps from 255 to 0.
    while (pending_.count(nextId_))
        ++nextId_;
    const uint8_t id = nextId_++;
    Pending p;
    p.to = to;
    apdu::ConfirmedHeader(p.apdu, id, service, kMaxApduIp, static_cast<uint8_t>(kMaxSegmentsAccepted), false);
    p.apdu.insert(p.apdu.end(), data.begin(), data.end());
    p.done = std::move(done);
    auto& stored = pending_[id] = std::move(p);
    if (!transport_.send(stored.to, stored.apdu, true)) {
        pending_.erase(id);
        return false;
    }
    stored.attempts = 1;
    arm(id);
    return true;
}

void ClientTransactions::arm(uint8_t invokeId) {
    auto it = pending_.find(invokeId);
    if (it == pending_.end())
        return;
    it->second.timer = loop_.runAfter(std::chrono::milliseconds(timeoutMs_), [this, invokeId] {
        auto p = pending_.find(invokeId);
        if (p == pending_.end())
            return;
        // With retries_ at 3, attempts runs from 1 to 4: three resends, then the fourth expiry
        // reports Timeout.
        if (p->second.attempts > retries_)
            return finish(invokeId, Result::Timeout);
        ++p->second.attempts;
        transport_.send(p->second.to, p->second.apdu, true);
        arm(invokeId);
    });
}

void ClientTransactions::finish(uint8_t invokeId, Result result) {
    auto it = pending_.find(invokeId);
    if (it == pending_.end())
        return;
    loop_.cancel(it->second.timer);
    // done is moved out and the entry erased first, so the callback may call send() without
    // meeting the finished request.
    Done done = std::move(it->second.done);
    pending_.erase(it);
    if (done)
        done(result);
}

bool ClientTransactions::onReply(const BacnetAddress& from, const apdu::Header& h) {
    auto it = pending_.find(h.invokeId);
    // The invoke id alone is not enough: the reply must come from the addressed peer, unless the
    // request went to a broadcast address.
    if (it == pending_.end() || !(it->second.to == from || it->second.to.isBroadcast()))
        return false;
    switch (h.type) {
    case pdu::kSimpleAck:
    case pdu::kComplexAck: finish(h.invokeId, Result::Ack); return true;
    case pdu::kError: finish(h.invokeId, Result::Error); return true;
    case pdu::kReject: finish(h.invokeId, Result::Reject); return true;
    case pdu::kAbort:
        if (!h.fromServer)
            return false; // an abort from a client names its own transaction
        finish(h.invokeId, Result::Abort);
        return true;
    default: return false;
    }
}

void ClientTransactions::cancelAll() {
    // Requests dropped here get no result; their done is not called.
    for (auto& [id, p] : pending_)
        loop_.cancel(p.timer);
    pending_.clear();
}

} // namespace stavik
