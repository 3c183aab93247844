// The application layer of the running device: decodes APDUs, runs the
// server's transactions (duplicates, segmented requests and replies), hands
// requests to the service handlers, sends COV notifications, and reports
// the changes requests made.  Everything runs on the stack's I/O thread.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>

#include "app/apdu.h"
#include "app/apdu_transport.h"
#include "app/client_transactions.h"
#include "app/duplicate_cache.h"
#include "app/rate_limiter.h"
#include "app/segmentation.h"
#include "app/stack_log.h"
#include "net/io_loop.h"
#include "services/cov_subscriptions.h"
#include "services/service_context.h"

namespace stavik {

class ApplicationLayer : public ServiceHost {
public:
    using ChangeListener = std::function<void(const ChangeSet&)>;
    static constexpr size_t kMaxRequestBytes = 64 * 1470; // reassembled segmented request
    static constexpr size_t kMaxReplySegments = 2048;
    static constexpr size_t kMaxAssemblies = 32;        // segmented requests in progress
    static constexpr size_t kMaxSegmentedReplies = 64;  // segmented replies in progress
    // What one peer may hold of those, so that the others are always served.
    static constexpr size_t kMaxAssembliesPerPeer = 4;
    static constexpr size_t kMaxSegmentedRepliesPerPeer = 8;

    ApplicationLayer(IoLoop& loop, ApduTransport& transport, ObjectDatabase& db, StackLog& log);
    ~ApplicationLayer() override;
    ApplicationLayer(const ApplicationLayer&) = delete;
    ApplicationLayer& operator=(const ApplicationLayer&) = delete;

    void start(); // periodic housekeeping
    void stop();  // cancels every timer and transaction

    // truncated: the datalink cut the frame off, apdu holds its first octets only.
    void onApdu(const BacnetAddress& source, std::span<const uint8_t> apdu, bool truncated = false);
    // Reports the changes (callbacks) and sends the COV notifications they call for.
    void commit(ChangeSet& changes);
    // A cleared change set for a call of the program, with the storage of the
    // last one; give it back with commitKept.  Nested calls get a fresh one.
    ChangeSet takeChanges();
    // commit, then keeps the set's storage for the next takeChanges.
    void commitKept(ChangeSet&& changes);
    void setChangeListener(ChangeListener listener) { listener_ = std::move(listener); }
    void setPassword(std::string password) { password_ = std::move(password); }
    // I-Am to every network.
    void announce();

    // ServiceHost
    void sendUnconfirmed(const BacnetAddress& to, uint8_t service, std::span<const uint8_t> data) override;
    CovSubscriptions* covSubscriptions() override { return &cov_; }
    void setCommunication(Communication state, uint32_t minutes) override;
    Communication communication() const override { return communication_; }
    void reinitialize(uint32_t state) override;
    // The restart a reinitialize asked for (after its acknowledgement).
    void runPendingRestart();
    const std::string& password() const override { return password_; }
    bool mayAnswer(Answer answer) override;
    // Who-Is answers: broadcast I-Am at most twice at once and once a second after,
    // direct I-Am up to 50 a second.
    static constexpr double kBroadcastAnswersPerSecond = 1, kBroadcastAnswerBurst = 2;
    static constexpr double kDirectAnswersPerSecond = 50, kDirectAnswerBurst = 50;

    size_t activeSegmentedReplies() const { return sending_.size(); }
    size_t activeAssemblies() const { return assembling_.size(); }

private:
    struct Sending {
        std::unique_ptr<SegmentedSender> sender;
        uint64_t fingerprint = 0;
        IoLoop::TimerId timer = 0;
    };
    struct Assembling {
        std::unique_ptr<SegmentAssembler> assembler;
        IoLoop::TimerId timer = 0;
    };

    void onTooLong(const BacnetAddress& source, std::span<const uint8_t> head);
    void onConfirmed(const BacnetAddress& source, const apdu::Header& h);
    void onSegmentOfRequest(const BacnetAddress& source, const apdu::Header& h);
    void execute(const BacnetAddress& source, const apdu::Header& h, std::span<const uint8_t> data);
    void sendReply(const BacnetAddress& source, const apdu::Header& h, ServiceReply& reply, bool cacheable,
                   uint64_t fingerprint);
    void startSegmentedReply(const BacnetAddress& source, const apdu::Header& h, std::vector<uint8_t> data,
                             size_t maxApdu, uint64_t fingerprint);
    void onSegmentAck(const BacnetAddress& source, const apdu::Header& h);
    void armSending(const TransactionKey& key);
    void armAssembling(const TransactionKey& key);
    void dropSending(const TransactionKey& key);
    void dropAssembling(const TransactionKey& key);
    void sendSegmentAck(const BacnetAddress& to, uint8_t invokeId, uint8_t sequence, uint8_t window, bool negative);
    void send(const BacnetAddress& to, std::span<const uint8_t> apdu, bool expectingReply);
    void sendNotifications(std::vector<CovNotification>& notifications);
    size_t maxApduTo(const BacnetAddress& to, uint16_t asked) const;
    void sendAbort(const BacnetAddress& to, uint8_t invokeId, uint8_t reason);
    // Aborts a new segmented transaction when the device or this peer holds too many.
    template <class Table> bool refuseBeyondLimits(const Table& table, const BacnetAddress& peer, size_t devicePeak,
                                                   size_t peerPeak, uint8_t invokeId, const char* what);

    IoLoop& loop_;
    ApduTransport& transport_;
    ObjectDatabase& db_;
    StackLog& log_;
    ClientTransactions client_;
    CovSubscriptions cov_;
    DuplicateCache duplicates_;
    std::unordered_map<TransactionKey, Sending, TransactionKeyHash> sending_;
    std::unordered_map<TransactionKey, Assembling, TransactionKeyHash> assembling_;
    ChangeListener listener_;
    std::string password_;
    RateLimiter broadcastAnswers_{kBroadcastAnswersPerSecond, kBroadcastAnswerBurst};
    RateLimiter directAnswers_{kDirectAnswersPerSecond, kDirectAnswerBurst};
    Communication communication_ = Communication::Enabled;
    IoLoop::TimerId communicationTimer_ = 0;
    IoLoop::TimerId housekeeping_ = 0;
    bool restartPending_ = false;
    std::vector<uint8_t> out_; // reply scratch
    ServiceReply reply_;       // of the request being served
    ChangeSet changes_;
    ChangeSet kept_; // storage of the program's last change set
};

} // namespace stavik
