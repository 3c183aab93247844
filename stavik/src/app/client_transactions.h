// The stack's own confirmed requests (confirmed COV notifications): invoke
// ids, the APDU timeout and retries, and matching of the replies.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "app/apdu.h"
#include "app/apdu_transport.h"
#include "net/io_loop.h"

namespace stavik {

class ClientTransactions {
public:
    enum class Result { Ack, Error, Reject, Abort, Timeout };
    using Done = std::function<void(Result)>;

    ClientTransactions(IoLoop& loop, ApduTransport& transport);
    ~ClientTransactions();

    void setTiming(uint32_t timeoutMs, uint32_t retries) { timeoutMs_ = timeoutMs, retries_ = retries; }
    // False when no invoke id is free or the send failed.
    bool send(const BacnetAddress& to, uint8_t service, std::span<const uint8_t> data, Done done);
    // True when the reply belonged to one of our requests.
    bool onReply(const BacnetAddress& from, const apdu::Header& h);
    void cancelAll();
    size_t pending() const { return pending_.size(); }

private:
    struct Pending {
        BacnetAddress to;
        std::vector<uint8_t> apdu;
        uint32_t attempts = 0;
        IoLoop::TimerId timer = 0;
        Done done;
    };
    void arm(uint8_t invokeId);
    void finish(uint8_t invokeId, Result result);
    IoLoop& loop_;
    ApduTransport& transport_;
    uint32_t timeoutMs_ = 3000;
    uint32_t retries_ = 3;
    uint8_t nextId_ = 0;
    std::unordered_map<uint8_t, Pending> pending_;
};

} // namespace stavik
