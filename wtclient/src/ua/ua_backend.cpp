#include "ua/ua_backend.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <map>
#include <unordered_map>

#include "platform/log.h"
#include "ua/address_space.h"
#include "ua/deadband.h"
#include "ua/handle_table.h"
#include "ua/node_id_text.h"
#include "ua/value_mapping.h"

namespace wt::ua {

namespace {
constexpr uint32_t kStatusHandle = 0;
constexpr int kMaxPublishDepth = 16;
// Servers cap the notifications of one Publish response (often near 1000);
// one more request in flight per that many items keeps up with them.
constexpr size_t kItemsPerPublish = 1000;
constexpr size_t kMaxQueuedPublish = 64;
constexpr size_t kMaxSpareBuffers = 32;
constexpr uint32_t kPublishTimeoutHintMs = 60000;
constexpr int32_t kServerStateShutdown = 4;
constexpr int32_t kServerStateRunning = 0;
constexpr int kMaxSplitDepth = 64;
// Reads of new items' values on their way at once: the server answers the
// next while the last is delivered.
constexpr size_t kReadsInFlight = 4;
constexpr int kKeepAlivePeriodMs = 5000;
constexpr uint32_t kQualityConfigError = 0x04;
// The server samples as fast as it practically can and keeps the newest
// change: a change waits at most one publishing interval (the update rate).
constexpr double kSamplingInterval = 0;
constexpr char kShutdownReason[] = "the server announced its shutdown";

struct Item {
    // what each notification touches, in the first 48 bytes
    int32_t group = 0, item = 0;
    std::atomic<bool> removed{false};
    bool clientDeadband = false, hasRange = false, reported = false;
    bool fromRead = false; // last value read, not yet notified
    uint32_t lastQuality = 0;
    uint64_t round = 0; // dispatch round that last collected it
    double lastNumeric = NAN;
    ::Variant lastValue;
    double deadband = 0; // percent, of the group
    double low = 0, high = 0;

    std::string itemId;
    NodeId node;
    BuiltinType type = BuiltinType::Null;
    uint32_t clientHandle = 0;
    uint32_t subscriptionId = 0, monitoredItemId = 0;
    bool rangeKnown = false;
    bool typeKnown = false; // node resolved and its type read
    bool refused = false;   // not a variable of the server: not monitored until a retry accepts it
    bool refusalLogged = false;
    uint8_t access = 0;     // with the type: bit 0 readable, bit 1 writable
};
using ItemPtr = std::shared_ptr<Item>;

struct Subscription {
    uint32_t id = 0;
    size_t items = 0;
    bool full = false;
};

struct Group {
    uint32_t rate = 1000;
    float deadband = 0;
    std::vector<Subscription> subscriptions;
};

SubscriptionParameters ParametersFor(uint32_t rateMs, uint32_t keepAliveCount = 0) {
    SubscriptionParameters p;
    p.publishingInterval = rateMs;
    uint32_t rate = std::max<uint32_t>(rateMs, 1);
    p.maxKeepAliveCount = keepAliveCount ? keepAliveCount : std::max<uint32_t>(1, kKeepAlivePeriodMs / rate);
    p.lifetimeCount = std::max<uint32_t>(p.maxKeepAliveCount * 3, 60000 / rate);
    return p;
}

bool FilterRefused(StatusCode s) {
    uint32_t b = StatusBase(s);
    return b == kBadFilterNotAllowed || b == kBadDeadbandFilterInvalid || b == kBadMonitoredItemFilterUnsupported;
}

bool NotAVariable(StatusCode s) {
    uint32_t b = StatusBase(s);
    return b == kBadNodeIdUnknown || b == kBadAttributeIdInvalid;
}

bool SubscriptionFull(StatusCode s) {
    uint32_t b = StatusBase(s);
    return b == kBadTooManyMonitoredItems || b == kBadTooManyOperations;
}

class UaBackend final : public ServerBackend {
public:
    explicit UaBackend(const BackendOptions& options) : options_(options) {
        if (options_.watchdogMs <= 0)
            options_.watchdogMs = 3 * options_.statusIntervalMs * std::max(1, options_.statusKeepAliveCount);
    }
    ~UaBackend() override { disconnect(); }

    bool connect(BackendListener* listener) override;
    void disconnect() override;
    bool awaitFirstAttempt() override { return afterFirstAttempt() != nullptr; }
    bool addGroup(int32_t group, uint32_t& rate, float& deadband) override;
    void removeGroup(int32_t group) override;
    bool addItem(int32_t group, int32_t item, const std::string& itemId) override;
    void removeItem(int32_t group, int32_t item) override;
    bool writeItem(int32_t group, int32_t item, const VARIANT& value) override;
    std::vector<std::string> browseItems() override;
    bool itemType(const std::string& itemId, ItemType& out) override;
    bool itemAccess(int32_t group, int32_t item, uint32_t& access) override;

private:
    const char* url() const { return options_.client.endpointUrl.c_str(); }
    void logFailure(const char* service, StatusCode status) const {
        if (!IsEndedByClient(status))
            LogMessage(LogError, "OPC UA %s: %s failed, status %s", url(), service, StatusText(status).c_str());
    }
    std::shared_ptr<Client> current() {
        std::lock_guard lock(mutex_);
        return client_;
    }
    // Logs why it fails unless why is given.
    std::optional<NodeId> resolve(const std::string& itemId, Client& c, std::string* why = nullptr);
    std::optional<VariableInfo> infoOf(Client& c, const NodeId& node, const std::string& key);
    // Resolves the nodes and reads the types of items not yet known, in
    // one Read; refused items are reported once with a configuration error
    // and left out of items.
    void learnTypes(Client& c, std::vector<ItemPtr>& items) {
        resolveNodes(c, items);
        readTypes(c, items);
    }
    void resolveNodes(Client& c, std::vector<ItemPtr>& items);
    void readTypes(Client& c, std::vector<ItemPtr>& items);
    // Under mutex_: i is refused (logged once until it is accepted) and
    // looked at again after the retry delay.
    void refuse(Item& i, const std::string& why);
    void reportRefused(const std::vector<ItemPtr>& refused);
    // Under mutex_, on the worker: refused items may be tried again; queued
    // as new ones (or their type read) when requeue is set.
    void clearRefusals(bool requeue);

    // worker
    void run();
    void dispatch(std::vector<PublishResult>& batch);
    // Under tableMutex_: server state changes of the status subscription
    // (true: shutdown announced), and deliveries of r from next on (false:
    // stopped at an item collected already).
    bool watchServerState(const PublishResult& r);
    bool collect(PublishResult& r, size_t& next);
    // Hands the collected deliveries to the listener (removals: the count
    // when they were collected).
    void deliverCollected(uint64_t removals);
    // The values of items not yet monitored, read at once: they need not
    // wait for the first publishing interval.
    void deliverCurrentValues(Client& c, const std::vector<ItemPtr>& items);
    void deliverValues(const std::vector<ItemPtr>& items, const std::vector<DataValue>& values);
    void recycle(PublishResult& r); // under mutex_: r's buffers go back for reuse
    void resetRemoteState(); // under mutex_
    // The session is gone: logged once, the state goes down and every item
    // gets a bad value.
    void reportLoss(const std::string& reason);
    // Connects until it succeeds or the backend stops; waits first when
    // reconnecting after a loss.
    void reconnect(bool afterLoss);
    // One connect attempt; empty on success, else the reason.
    std::string connectOnce(std::shared_ptr<Client>& out);
    // Takes the reason of a loss the reader has reported, waiting up to
    // wait for it (empty: none).
    std::string takeLoss(std::chrono::milliseconds wait = {});
    void setState(bool up, const std::string& reason);
    // The client once the first connect attempt has ended (null when it is
    // not connected): browsing right after connect() sees the server.
    std::shared_ptr<Client> afterFirstAttempt();
    // Sets the session up on c; wentUp tells whether it was reported up
    // (and values may have been delivered) before it failed.
    bool restore(const std::shared_ptr<Client>& c, bool& wentUp);
    bool createStatusSubscription(Client& c);
    // New items' current values come first: the server answers every
    // waiting Read before the costlier CreateMonitoredItems.
    void readNewValues();
    void flushCreates();
    // Removals queued by removeGroup, removeItem and the worker itself: the
    // caller never waits for the server, and a stop ends them at once.
    void deletePending();
    // Up to one request's worth of the items queued by handle (most: the
    // server's limit for the request), still to be monitored, with the
    // generation they belong to.
    std::vector<ItemPtr> takePending(std::vector<uint32_t>& queue, uint32_t limit, uint64_t& gen);
    void readPendingTypes(Client& c);
    void createItems(Client& c, int32_t group, const std::vector<ItemPtr>& items, uint64_t gen, int depth);
    uint32_t subscriptionFor(Client& c, int32_t group, uint64_t gen);
    void topUpPublish(Client& c);
    // Subscription id of group; null when either is gone.  Under mutex_.
    Subscription* findSubscription(int32_t group, uint32_t id) {
        auto g = groups_.find(group);
        if (g == groups_.end())
            return nullptr;
        for (auto& s : g->second.subscriptions)
            if (s.id == id)
                return &s;
        return nullptr;
    }

    // reader thread of c
    void onPublish(Client* c, StatusCode status, PublishResult& result);
    void onLost(Client* c, const std::string& reason);
    void sendPublish(Client& c);
    void publishWith(Client& c, std::vector<Acknowledgement> acks);

    BackendOptions options_;
    BackendListener* listener_ = nullptr;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<Client> client_;
    uint64_t generation_ = 0;
    std::map<int32_t, Group> groups_;
    std::map<std::pair<int32_t, int32_t>, ItemPtr> items_;
    // The worker collects deliveries under tableMutex_ alone, so that the
    // readers' short sections under mutex_ do not wait for it.  Changes to
    // handles_ and retired_ hold both, mutex_ first.
    std::mutex tableMutex_;
    HandleTable<ItemPtr> handles_;
    std::unordered_map<std::string, VariableInfo> typeCache_;
    std::vector<uint32_t> pendingRead_;   // current values not read yet
    std::vector<uint32_t> pendingCreate_; // values read, not monitored yet
    struct ReadInFlight {
        std::shared_ptr<Client> client;
        Client::Request request;
        std::vector<ItemPtr> items;
        uint64_t gen = 0;
    };
    std::deque<ReadInFlight> readsInFlight_; // worker only
    std::vector<ItemPtr> typesPending_; // worker only: monitored, types not read yet
    // (subscription, monitored item) of this session to delete; item 0:
    // the subscription itself.
    std::vector<std::pair<uint32_t, uint32_t>> pendingDeletes_;
    std::vector<PublishResult> publishQueue_;
    // Removed items stay alive until the worker's next dispatch, so that
    // deliveries may point at them without holding a reference each.
    std::vector<ItemPtr> retired_;
    std::atomic<uint64_t> removals_{0}; // items marked removed so far
    struct Delivery {
        Item* item; // its lastValue is the value delivered
        int32_t group, itemId;
        FILETIME time;
        uint32_t quality;
    };
    uint64_t round_ = 0; // collecting rounds of the worker
    std::vector<Delivery> deliveries_; // worker only
    std::vector<PublishResult> batch_; // worker only
    // Emptied results, their buffers handed back to the reader for reuse.
    std::vector<PublishResult> spare_;
    std::vector<Acknowledgement> acks_;
    bool lost_ = false;
    std::string lostReason_;
    bool stop_ = false;
    bool shutdownAnnounced_ = false; // worker only
    std::shared_ptr<Client> connecting_; // the attempt in progress, aborted by disconnect
    Client* preparing_ = nullptr;        // a connection of the prepare hook, aborted by disconnect
    bool attempted_ = false; // the first connect attempt has ended
    // Refused items are tried again from retryDue_ on (none: not set), the
    // delay growing from one retry to the next until a reconnect.
    std::chrono::steady_clock::time_point retryDue_{};
    int retryDelayMs_ = 0;

    std::atomic<uint32_t> statusSubscription_{0};
    std::atomic<int> outstanding_{0};
    std::atomic<int> depthCap_{kMaxPublishDepth};
    std::thread worker_;
};

// ---- connection ----

bool UaBackend::connect(BackendListener* listener) {
    if (worker_.joinable())
        return true;
    listener_ = listener;
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
        lost_ = false;
    }
    worker_ = std::thread([this] {
        reconnect(false);
        run();
    });
    return true;
}

void UaBackend::setState(bool up, const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        attempted_ = true;
    }
    wake_.notify_all();
    if (listener_)
        listener_->onConnectionState(up, reason);
}

std::shared_ptr<Client> UaBackend::afterFirstAttempt() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return attempted_ || stop_ || !worker_.joinable(); });
    return client_ && client_->isConnected() ? client_ : nullptr;
}

void UaBackend::disconnect() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        if (connecting_)
            connecting_->abort();
        if (preparing_)
            preparing_->abort();
        if (client_)
            client_->endRequests(); // the worker's, so that the join below is short
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
    readsInFlight_.clear();
    std::shared_ptr<Client> c;
    {
        std::lock_guard lock(mutex_);
        c.swap(client_);
    }
    if (c)
        c->close();
}

void UaBackend::onLost(Client* c, const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        if (c != client_.get())
            return;
        if (!lost_)
            lostReason_ = reason;
        lost_ = true;
    }
    wake_.notify_all();
}

bool UaBackend::createStatusSubscription(Client& c) {
    auto sub = c.createSubscription(ParametersFor(static_cast<uint32_t>(options_.statusIntervalMs),
                                                  static_cast<uint32_t>(std::max(1, options_.statusKeepAliveCount))));
    if (!sub.ok()) {
        logFailure("server status subscription", sub.status);
        return false;
    }
    MonitoredItemRequest req;
    req.nodeId = NodeId::Numeric(0, kServerStatusState);
    req.clientHandle = kStatusHandle;
    req.samplingInterval = options_.statusIntervalMs;
    auto res = c.createMonitoredItems(sub.value.subscriptionId, {req});
    if (!res.ok() || res.value.size() != 1 || !IsGood(res.value[0].status)) {
        LogMessage(LogError, "OPC UA %s: server state cannot be watched", url());
        return false;
    }
    statusSubscription_ = sub.value.subscriptionId;
    topUpPublish(c);
    return true;
}

// ---- publish (reader thread) ----

void UaBackend::sendPublish(Client& c) {
    std::vector<Acknowledgement> acks;
    {
        std::lock_guard lock(mutex_);
        acks.swap(acks_);
    }
    publishWith(c, std::move(acks));
}

void UaBackend::publishWith(Client& c, std::vector<Acknowledgement> acks) {
    outstanding_++;
    if (!c.publish(acks, kPublishTimeoutHintMs))
        outstanding_--;
}

void UaBackend::topUpPublish(Client& c) {
    int depth;
    {
        std::lock_guard lock(mutex_);
        if (publishQueue_.size() > kMaxQueuedPublish)
            return;
        size_t subs = 1;
        for (const auto& [id, g] : groups_)
            subs += g.subscriptions.size();
        size_t wanted = subs + 1 + items_.size() / kItemsPerPublish;
        depth = std::min<int>(depthCap_, static_cast<int>(std::min<size_t>(wanted, kMaxPublishDepth)));
    }
    while (c.isConnected() && outstanding_ < depth) {
        int before = outstanding_;
        sendPublish(c);
        if (outstanding_ <= before)
            break;
    }
}

void UaBackend::onPublish(Client* c, StatusCode status, PublishResult& result) {
    bool more = false;
    std::vector<Acknowledgement> acks;
    {
        std::lock_guard lock(mutex_);
        if (c != client_.get())
            return; // closed or replaced
        outstanding_--;
        if (IsGood(status)) {
            if (!result.keepAlive)
                acks_.push_back({result.subscriptionId, result.sequenceNumber});
            publishQueue_.push_back(std::move(result));
            if (!spare_.empty()) {
                result = std::move(spare_.back());
                spare_.pop_back();
            }
            more = publishQueue_.size() <= kMaxQueuedPublish;
            if (more)
                acks.swap(acks_);
        }
    }
    if (IsGood(status)) {
        wake_.notify_all();
        if (more)
            publishWith(*c, std::move(acks));
        return;
    }
    switch (StatusBase(status)) {
    case kBadTimeout:
        sendPublish(*c);
        return;
    case kBadTooManyPublishRequests:
        depthCap_ = std::max(1, outstanding_.load());
        return;
    case kBadNoSubscription:
    case kBadCommunicationError:
        return;
    default:
        if (c->abort())
            LogMessage(LogError, "OPC UA %s: Publish failed, status %s; reconnecting", url(),
                       StatusText(status).c_str());
    }
}

// ---- worker ----

void UaBackend::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (lost_) {
            lock.unlock();
            reportLoss(takeLoss());
            reconnect(true);
            lock.lock();
            continue;
        }
        if (!publishQueue_.empty()) {
            batch_.clear();
            batch_.swap(publishQueue_);
            lock.unlock();
            dispatch(batch_);
            if (auto c = current())
                topUpPublish(*c);
            lock.lock();
            continue;
        }
        if (!pendingDeletes_.empty() && client_ && client_->isConnected()) {
            lock.unlock();
            deletePending();
            lock.lock();
            continue;
        }
        // Items added while a request is on its way join the next one.
        if ((!pendingRead_.empty() || !readsInFlight_.empty()) && client_ && client_->isConnected()) {
            lock.unlock();
            readNewValues();
            lock.lock();
            continue;
        }
        if (!pendingCreate_.empty() && client_ && client_->isConnected()) {
            lock.unlock();
            flushCreates();
            lock.lock();
            continue;
        }
        if (!typesPending_.empty() && client_ && client_->isConnected()) {
            auto c = client_;
            lock.unlock();
            readPendingTypes(*c);
            lock.lock();
            continue;
        }
        const bool retrying =
            retryDue_ != std::chrono::steady_clock::time_point{} && client_ && client_->isConnected();
        if (retrying && std::chrono::steady_clock::now() >= retryDue_) {
            retryDelayMs_ = std::min(retryDelayMs_ * 2, options_.reconnectMaxMs);
            clearRefusals(true);
            continue;
        }
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        if (retrying)
            due = std::min(due, retryDue_);
        if (client_)
            due = std::min(due, client_->renewalDue());
        wake_.wait_until(lock, due);
        if (stop_ || lost_ || !publishQueue_.empty())
            continue;
        auto c = client_;
        lock.unlock();
        if (c && c->isConnected()) {
            c->renewIfDue();
            if (!c->checkPublishWatch())
                topUpPublish(*c);
        }
        lock.lock();
    }
}

void UaBackend::dispatch(std::vector<PublishResult>& batch) {
    bool shutdown = false;
    const bool announcedBefore = shutdownAnnounced_;
    StatusCode ended = 0; // a subscription's bad end status
    size_t message = 0, next = 0; // where collecting goes on
    bool headerDone = false;
    for (;;) {
        bool again = false; // stopped at an item already collected this round
        uint64_t removals;
        {
            std::lock_guard lock(tableMutex_);
            retired_.clear(); // no delivery points at them any more
            ++round_;
            for (; message < batch.size(); ++message, next = 0, headerDone = false) {
                PublishResult& r = batch[message];
                if (!headerDone) {
                    headerDone = true;
                    if (StatusBase(r.subscriptionStatus) != 0 && IsBad(r.subscriptionStatus))
                        ended = r.subscriptionStatus;
                    if (r.subscriptionId == statusSubscription_) {
                        shutdown |= watchServerState(r);
                        continue;
                    }
                }
                if (!collect(r, next)) {
                    again = true;
                    break;
                }
            }
            removals = removals_;
        }
        deliverCollected(removals);
        if (!again)
            break;
    }
    {
        std::lock_guard lock(mutex_);
        for (auto& r : batch)
            recycle(r);
        if (ended) {
            LogMessage(LogError, "OPC UA %s: subscription ended, status %s; reconnecting", url(),
                       StatusText(ended).c_str());
            if (client_)
                client_->abort();
        }
    }
    if (shutdown) {
        LogMessage(LogError, "OPC UA %s: %s", url(), kShutdownReason);
        setState(false, kShutdownReason);
        listener_->onShutdown();
    } else if (announcedBefore && !shutdownAnnounced_) {
        LogMessage(LogInfo, "OPC UA %s: the server runs again", url());
        setState(true, {});
    }
}

bool UaBackend::watchServerState(const PublishResult& r) {
    bool shutdown = false;
    for (const auto& dc : r.dataChanges) {
        if (dc.clientHandle != kStatusHandle || dc.type != BuiltinType::Int32)
            continue;
        int32_t state = dc.as<int32_t>();
        if (state == kServerStateShutdown && !shutdownAnnounced_) {
            shutdownAnnounced_ = true;
            shutdown = true;
        } else if (state == kServerStateRunning) {
            shutdownAnnounced_ = false;
        }
    }
    return shutdown;
}

bool UaBackend::collect(PublishResult& r, size_t& next) {
    // Items are scattered and mostly out of cache: their slots are
    // fetched far ahead, the items themselves nearer.
    constexpr size_t kSlotAhead = 32, kItemAhead = 12;
    const size_t n = r.dataChanges.size();
    for (; next < n; ++next) {
        if (next + kSlotAhead < n)
            handles_.prefetch(r.dataChanges[next + kSlotAhead].clientHandle);
        if (next + kItemAhead < n)
            if (ItemPtr* ahead = handles_.find(r.dataChanges[next + kItemAhead].clientHandle)) {
                const char* hot = reinterpret_cast<const char*>(ahead->get());
                __builtin_prefetch(hot);
                __builtin_prefetch(hot + offsetof(Item, lastValue) + sizeof(::Variant) - 1);
            }
        const ItemNotification& dc = r.dataChanges[next];
        ItemPtr* found = handles_.find(dc.clientHandle);
        if (!found)
            continue;
        Item& item = **found;
        uint32_t quality = QualityOf(dc.status);
        double numeric = NAN;
        bool isNumeric = NumericValue(dc, r.boxed, numeric);
        // The first notification repeats the value read when the item was added.
        const bool repeatsRead = item.fromRead && isNumeric && quality == item.lastQuality && numeric == item.lastNumeric;
        item.fromRead = false;
        if (repeatsRead)
            continue;
        if (item.clientDeadband && item.hasRange && item.reported && quality == item.lastQuality && isNumeric &&
            !ExceedsDeadband(item.lastNumeric, numeric, item.deadband, item.low, item.high))
            continue;
        // Deliveries show the item's last value: a second change of the
        // same item waits until the first has been delivered.
        if (item.round == round_)
            return false;
        item.round = round_;
        ToVariant(dc, r.boxed, *item.lastValue.ptr());
        DateTime t = dc.hasTime ? dc.time : UtcNow();
        deliveries_.push_back({&item, item.group, item.item, ToFileTime(t), quality});
        item.lastQuality = quality;
        item.lastNumeric = numeric;
        item.reported = true;
    }
    return true;
}

void UaBackend::deliverCollected(uint64_t removals) {
    for (const auto& d : deliveries_) {
        // an item's flag is only read when something was removed meanwhile
        if (removals_.load(std::memory_order_acquire) != removals && d.item->removed)
            continue;
        listener_->onDataChange(d.group, d.itemId, d.item->lastValue.get(), d.time, d.quality);
    }
    deliveries_.clear();
}

void UaBackend::deliverCurrentValues(Client& c, const std::vector<ItemPtr>& items) {
    std::vector<NodeId> nodes;
    nodes.reserve(items.size());
    {
        std::lock_guard lock(mutex_); // a write may resolve the same item meanwhile
        for (const auto& i : items)
            nodes.push_back(i->node);
    }
    if (auto values = ReadValues(c, nodes))
        deliverValues(items, *values);
    // else the monitored items bring them
}

void UaBackend::deliverValues(const std::vector<ItemPtr>& items, const std::vector<DataValue>& values) {
    uint64_t removals;
    {
        std::lock_guard lock(tableMutex_);
        removals = removals_;
        for (size_t k = 0; k < items.size(); ++k) {
            Item& item = *items[k];
            const DataValue& dv = values[k];
            const StatusCode status = dv.hasStatus ? dv.status : 0;
            if (item.removed || NotAVariable(status))
                continue; // refused ones are reported with their types
            ToVariant(dv.value, *item.lastValue.ptr());
            const uint32_t quality = QualityOf(status);
            double numeric = NAN;
            item.lastNumeric = NumericValue(dv.value, numeric) ? numeric : NAN;
            item.lastQuality = quality;
            item.reported = true;
            item.fromRead = true;
            deliveries_.push_back(
                {&item, item.group, item.item, ToFileTime(dv.hasSourceTime ? dv.sourceTime : UtcNow()), quality});
        }
    }
    deliverCollected(removals);
}

void UaBackend::recycle(PublishResult& r) {
    r.clear();
    if (spare_.size() < kMaxSpareBuffers && r.dataChanges.capacity())
        spare_.push_back(std::move(r));
}

void UaBackend::resetRemoteState() {
    generation_++;
    publishQueue_.clear();
    acks_.clear();
    pendingDeletes_.clear(); // they go with the old session
    statusSubscription_ = 0;
    for (auto& [id, g] : groups_)
        g.subscriptions.clear();
    for (auto& [key, item] : items_)
        item->subscriptionId = item->monitoredItemId = 0;
}

std::string UaBackend::takeLoss(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, wait, [&] { return lost_ || stop_; }) || !lost_)
        return {};
    lost_ = false;
    return lostReason_.empty() ? "connection lost" : lostReason_;
}

void UaBackend::reportLoss(const std::string& reason) {
    LogMessage(LogError, "OPC UA %s: connection lost (%s); reconnecting", url(), reason.c_str());
    setState(false, reason);
    std::vector<std::pair<ItemPtr, ::Variant>> bad;
    {
        std::lock_guard lock(mutex_);
        resetRemoteState();
        for (auto& [key, item] : items_) {
            item->lastQuality = 0;
            bad.emplace_back(item, item->lastValue);
        }
    }
    FILETIME now = ToFileTime(UtcNow());
    for (auto& [item, value] : bad)
        if (!item->removed)
            listener_->onDataChange(item->group, item->item, value.get(), now, 0);
}

std::string UaBackend::connectOnce(std::shared_ptr<Client>& out) {
    ClientConfig config = options_.client;
    if (options_.prepare) {
        std::string err = options_.prepare(config, [this](Client* c) {
            std::lock_guard lock(mutex_);
            preparing_ = c;
            if (stop_ && c)
                c->abort();
            return !stop_;
        });
        if (!err.empty())
            return err;
    }
    auto c = std::make_shared<Client>(config);
    Client* raw = c.get();
    c->setHandlers([this, raw](StatusCode s, PublishResult& r) { onPublish(raw, s, r); },
                   [this, raw](const std::string& reason) { onLost(raw, reason); });
    {
        std::lock_guard lock(mutex_);
        if (stop_)
            return "stopped";
        connecting_ = c;
    }
    std::string err = c->connect();
    std::lock_guard lock(mutex_);
    connecting_.reset();
    if (err.empty())
        out = std::move(c);
    return err;
}

void UaBackend::reconnect(bool afterLoss) {
    int delay = options_.reconnectMinMs;
    std::string logged; // the last reason logged: each cause once
    for (bool wait = afterLoss;; wait = true) {
        if (wait) {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::milliseconds(delay), [&] { return stop_; }))
                return;
            delay = std::min(delay + delay / 2, options_.reconnectMaxMs);
        }
        std::shared_ptr<Client> c;
        std::string err = connectOnce(c);
        bool wentUp = false;
        if (err.empty()) {
            if (restore(c, wentUp)) {
                if (afterLoss || !logged.empty())
                    LogMessage(LogInfo, "OPC UA %s: connected again", url());
                return;
            }
            // A request that failed with the connection may return before
            // the reader has reported the loss.
            err = takeLoss(c->isConnected() ? std::chrono::milliseconds{} : std::chrono::seconds(1));
            if (err.empty())
                err = "the session could not be set up again";
        }
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
        }
        if (wentUp) { // lost while its items were being set up: values already delivered turn bad
            reportLoss(err);
            afterLoss = true;
            logged.clear();
            continue;
        }
        if (err != logged) {
            LogMessage(LogError, "OPC UA %s: cannot connect: %s; retrying", url(), err.c_str());
            logged = err;
        }
        setState(false, err);
    }
}

bool UaBackend::restore(const std::shared_ptr<Client>& c, bool& wentUp) {
    std::shared_ptr<Client> old;
    {
        std::lock_guard lock(mutex_);
        old = client_;
        client_ = c; // closed by the stop if one has come
        if (stop_)
            return false;
        lost_ = false;
        lostReason_.clear();
        resetRemoteState();
        readsInFlight_.clear(); // on the old session
        pendingRead_.clear();
        pendingCreate_.clear();
        clearRefusals(false); // the server may have them now
        retryDelayMs_ = options_.reconnectMinMs;
        for (auto& [key, item] : items_)
            pendingRead_.push_back(item->clientHandle);
    }
    old.reset(); // joins its reader, outside the lock
    shutdownAnnounced_ = false;
    outstanding_ = 0;
    depthCap_ = kMaxPublishDepth;
    // Noticed within a few keep-alive periods, whatever request is on its
    // way: the state watch's Publish is owed before the first Read.  The
    // groups' subscriptions come with their first items, after the reads.
    c->setPublishWatch(options_.watchdogMs);
    createStatusSubscription(*c);
    // Up before the items report: a refused item's fault is then its own.
    wentUp = c->isConnected();
    if (wentUp)
        setState(true, {});
    topUpPublish(*c);
    std::lock_guard lock(mutex_);
    return c->isConnected() && !lost_;
}

uint32_t UaBackend::subscriptionFor(Client& c, int32_t group, uint64_t gen) {
    uint32_t rate;
    {
        std::lock_guard lock(mutex_);
        auto it = groups_.find(group);
        if (it == groups_.end() || gen != generation_)
            return 0;
        for (auto& s : it->second.subscriptions)
            if (!s.full)
                return s.id;
        rate = it->second.rate;
    }
    auto sub = c.createSubscription(ParametersFor(rate));
    if (!sub.ok()) {
        logFailure("CreateSubscription", sub.status);
        return 0;
    }
    std::lock_guard lock(mutex_);
    auto it = groups_.find(group);
    if (it == groups_.end() || gen != generation_) {
        if (gen == generation_)
            pendingDeletes_.emplace_back(sub.value.subscriptionId, 0);
        return 0;
    }
    it->second.subscriptions.push_back({sub.value.subscriptionId, 0, false});
    return sub.value.subscriptionId;
}

std::vector<ItemPtr> UaBackend::takePending(std::vector<uint32_t>& queue, uint32_t limit, uint64_t& gen) {
    std::vector<ItemPtr> items;
    std::lock_guard lock(mutex_);
    const size_t n = std::min(queue.size(), BatchSize(options_.maxItemsPerRequest, limit));
    items.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        ItemPtr* found = handles_.find(queue[k]);
        if (found && (*found)->monitoredItemId == 0 && !(*found)->refused)
            items.push_back(*found);
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<long>(n));
    gen = generation_;
    return items;
}

void UaBackend::readNewValues() {
    auto c = current();
    if (!c || !c->isConnected())
        return;
    while (readsInFlight_.size() < kReadsInFlight) {
        {
            std::lock_guard lock(mutex_);
            if (pendingRead_.empty())
                break;
        }
        ReadInFlight r;
        r.client = c;
        r.items = takePending(pendingRead_, c->operationLimits().maxNodesPerRead, r.gen);
        resolveNodes(*c, r.items);
        if (r.items.empty())
            continue;
        std::vector<ReadValueId> nodes;
        nodes.reserve(r.items.size());
        {
            std::lock_guard lock(mutex_); // a write may resolve the same item meanwhile
            for (const auto& i : r.items)
                nodes.push_back({i->node, kAttrValue});
        }
        r.request = c->sendRead(nodes);
        readsInFlight_.push_back(std::move(r));
    }
    if (readsInFlight_.empty())
        return;
    ReadInFlight r = std::move(readsInFlight_.front());
    readsInFlight_.pop_front();
    auto values = r.client->awaitRead(r.request);
    if (StatusBase(values.status) == kBadTooManyOperations)
        deliverCurrentValues(*r.client, r.items); // again in smaller requests
    else if (values.ok() && values.value.size() == r.items.size())
        deliverValues(r.items, values.value);
    else // the monitored items bring them
        logFailure("Read of current values", values.ok() ? StatusCode(kBadUnknownResponse) : values.status);
    std::lock_guard lock(mutex_);
    if (r.gen != generation_)
        return; // the next session reads them again
    for (const auto& i : r.items)
        pendingCreate_.push_back(i->clientHandle);
}

void UaBackend::flushCreates() {
    auto c = current();
    if (!c || !c->isConnected())
        return;
    // One request's worth at a time: publish results are delivered between requests.
    uint64_t gen;
    std::map<int32_t, std::vector<ItemPtr>> byGroup;
    for (auto& i : takePending(pendingCreate_, c->operationLimits().maxMonitoredItemsPerCall, gen))
        byGroup[i->group].push_back(std::move(i));
    for (auto& [group, items] : byGroup) {
        std::vector<ItemPtr> needRange;
        std::vector<NodeId> nodes;
        {
            std::lock_guard lock(mutex_);
            for (auto& i : items)
                if (i->deadband > 0 && !i->rangeKnown) {
                    needRange.push_back(i);
                    nodes.push_back(i->node);
                }
        }
        if (auto ranges = needRange.empty() ? std::nullopt : ReadRanges(*c, nodes)) {
            std::lock_guard lock(mutex_);
            for (size_t k = 0; k < needRange.size(); ++k) {
                Item& i = *needRange[k];
                i.rangeKnown = true;
                i.hasRange = (*ranges)[k].found;
                i.low = (*ranges)[k].low;
                i.high = (*ranges)[k].high;
            }
        }
        // Types are not needed to monitor: they are read once every item is.
        createItems(*c, group, items, gen, 0);
        typesPending_.insert(typesPending_.end(), items.begin(), items.end());
    }
}

void UaBackend::deletePending() {
    std::shared_ptr<Client> c;
    std::vector<std::pair<uint32_t, uint32_t>> work;
    {
        std::lock_guard lock(mutex_); // both of one session
        c = client_;
        work.swap(pendingDeletes_);
    }
    if (!c)
        return;
    std::vector<uint32_t> subs;
    std::map<uint32_t, std::vector<uint32_t>> items;
    for (const auto& [sub, item] : work) {
        if (item)
            items[sub].push_back(item);
        else
            subs.push_back(sub);
    }
    const size_t batch = BatchSize(options_.maxItemsPerRequest, c->operationLimits().maxMonitoredItemsPerCall);
    for (const auto& [sub, ids] : items) {
        if (std::find(subs.begin(), subs.end(), sub) != subs.end())
            continue; // deleted with their subscription
        for (size_t i = 0; i < ids.size(); i += batch) {
            std::vector<uint32_t> part(ids.begin() + static_cast<long>(i),
                                       ids.begin() + static_cast<long>(std::min(ids.size(), i + batch)));
            auto res = c->deleteMonitoredItems(sub, part);
            if (!res.ok())
                logFailure("DeleteMonitoredItems", res.status);
        }
    }
    if (!subs.empty()) {
        auto res = c->deleteSubscriptions(subs);
        if (!res.ok())
            logFailure("DeleteSubscriptions", res.status);
    }
}

void UaBackend::readPendingTypes(Client& c) {
    const size_t n = std::min(typesPending_.size(),
                              BatchSize(options_.maxItemsPerRequest * kVariableInfoAttributes,
                                        c.operationLimits().maxNodesPerRead, kVariableInfoAttributes));
    std::vector<ItemPtr> items(typesPending_.end() - static_cast<long>(n), typesPending_.end());
    typesPending_.resize(typesPending_.size() - n);
    readTypes(c, items);
}

void UaBackend::createItems(Client& c, int32_t group, const std::vector<ItemPtr>& items, uint64_t gen, int depth) {
    std::vector<ItemPtr> again;
    // Halved below the server's limit when it still finds a request too large.
    size_t batch = BatchSize(options_.maxItemsPerRequest, c.operationLimits().maxMonitoredItemsPerCall);
    size_t i = 0;
    while (i < items.size()) {
        uint32_t sub = subscriptionFor(c, group, gen);
        if (sub == 0)
            return;
        size_t n = std::min(batch, items.size() - i);
        std::vector<MonitoredItemRequest> reqs;
        reqs.reserve(n);
        {
            std::lock_guard lock(mutex_);
            auto g = groups_.find(group);
            if (g == groups_.end())
                return;
            for (size_t k = i; k < i + n; ++k) {
                const Item& it = *items[k];
                MonitoredItemRequest r;
                r.nodeId = it.node;
                r.clientHandle = it.clientHandle;
                r.samplingInterval = kSamplingInterval;
                r.percentDeadband = it.hasRange && !it.clientDeadband ? it.deadband : 0;
                reqs.push_back(r);
            }
        }
        auto res = c.createMonitoredItems(sub, reqs);
        if (StatusBase(res.status) == kBadTooManyOperations) {
            if (batch > 1) {
                batch = std::max<size_t>(1, batch / 2);
            } else {
                std::lock_guard lock(mutex_);
                if (Subscription* s = findSubscription(group, sub))
                    s->full = true;
                if (++depth > kMaxSplitDepth)
                    return;
            }
            continue;
        }
        if (!res.ok() || res.value.size() != n) {
            logFailure("CreateMonitoredItems", res.status);
            return;
        }
        std::vector<ItemPtr> refused;
        {
            std::lock_guard lock(mutex_);
            bool current = gen == generation_;
            for (size_t k = 0; k < n; ++k) {
                Item& it = *items[i + k];
                const MonitoredItemResult& m = res.value[k];
                if (IsGood(m.status)) {
                    if (!current || it.removed) {
                        if (current)
                            pendingDeletes_.emplace_back(sub, m.monitoredItemId);
                        continue;
                    }
                    it.subscriptionId = sub;
                    it.monitoredItemId = m.monitoredItemId;
                    if (Subscription* s = findSubscription(group, sub))
                        s->items++;
                    if (it.refusalLogged) {
                        it.refusalLogged = false;
                        LogMessage(LogInfo, "OPC UA %s: item '%s' is monitored now", url(), it.itemId.c_str());
                    }
                } else if (FilterRefused(m.status) && !it.clientDeadband) {
                    it.clientDeadband = true; // deadband applied here instead
                    again.push_back(items[i + k]);
                } else if (SubscriptionFull(m.status)) {
                    if (Subscription* s = findSubscription(group, sub))
                        s->full = true;
                    again.push_back(items[i + k]);
                } else if (NotAVariable(m.status)) {
                    if (it.typeKnown) { // gone since its type was read; the others are refused with their types
                        refuse(it, "is not a variable of the server, status " + StatusText(m.status));
                        refused.push_back(items[i + k]);
                    }
                } else {
                    LogMessage(LogError, "OPC UA %s: item %s cannot be monitored, status %s", url(),
                               it.itemId.c_str(), StatusText(m.status).c_str());
                }
            }
        }
        reportRefused(refused);
        refused.clear();
        i += n;
    }
    if (!again.empty() && depth < kMaxSplitDepth)
        createItems(c, group, std::move(again), gen, depth + 1);
}

// ---- groups and items ----

bool UaBackend::addGroup(int32_t group, uint32_t& rate, float& deadband) {
    uint64_t gen;
    {
        std::lock_guard lock(mutex_);
        if (groups_.count(group))
            return false;
        groups_[group] = Group{rate, deadband, {}};
        gen = generation_;
    }
    auto c = current();
    if (!c || !c->isConnected())
        return true; // created when the connection is back
    auto sub = c->createSubscription(ParametersFor(rate));
    if (!sub.ok()) {
        logFailure("CreateSubscription", sub.status);
        std::lock_guard lock(mutex_);
        groups_.erase(group);
        return false;
    }
    rate = static_cast<uint32_t>(std::lround(sub.value.revisedPublishingInterval));
    std::lock_guard lock(mutex_);
    auto it = groups_.find(group);
    if (it == groups_.end() || gen != generation_)
        return it != groups_.end();
    it->second.rate = rate;
    it->second.subscriptions.push_back({sub.value.subscriptionId, 0, false});
    return true;
}

void UaBackend::removeGroup(int32_t group) {
    {
        std::lock_guard lock(mutex_);
        auto g = groups_.find(group);
        if (g == groups_.end())
            return;
        for (const auto& s : g->second.subscriptions)
            pendingDeletes_.emplace_back(s.id, 0);
        groups_.erase(g);
        std::lock_guard table(tableMutex_);
        for (auto it = items_.begin(); it != items_.end();) {
            if (it->first.first == group) {
                it->second->removed = true;
                handles_.erase(it->second->clientHandle);
                removals_++;
                retired_.push_back(std::move(it->second));
                it = items_.erase(it);
            } else {
                ++it;
            }
        }
    }
    wake_.notify_all();
}

std::optional<NodeId> UaBackend::resolve(const std::string& itemId, Client& c, std::string* why) {
    auto parsed = ParseNodeId(itemId);
    const char* problem = !parsed ? "is not a NodeId" : nullptr;
    std::optional<NodeId> node;
    if (parsed && !(node = ResolveNodeId(*parsed, c.namespaceUris())))
        problem = "has a namespace the server does not know";
    if (problem && why)
        *why = problem;
    else if (problem)
        LogMessage(LogError, "OPC UA %s: item identifier '%s' %s", url(), itemId.c_str(), problem);
    return node;
}

std::optional<VariableInfo> UaBackend::infoOf(Client& c, const NodeId& node, const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        auto it = typeCache_.find(key);
        if (it != typeCache_.end())
            return it->second;
    }
    auto res = ReadVariableInfo(c, {node});
    if (!res)
        return std::nullopt;
    if (IsBad((*res)[0].status)) {
        LogMessage(LogError, "OPC UA %s: item '%s' is not a variable of the server, status %s", url(),
                   key.c_str(), StatusText((*res)[0].status).c_str());
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    typeCache_[key] = (*res)[0].info;
    return (*res)[0].info;
}

void UaBackend::resolveNodes(Client& c, std::vector<ItemPtr>& items) {
    std::vector<ItemPtr> refused;
    {
        std::lock_guard lock(mutex_);
        for (auto& i : items) {
            if (i->typeKnown || i->refused)
                continue;
            std::string why;
            if (auto node = resolve(i->itemId, c, &why)) {
                i->node = *node;
            } else {
                refuse(*i, why);
                refused.push_back(i);
            }
        }
        std::erase_if(items, [](const ItemPtr& i) { return i->refused; });
    }
    reportRefused(refused);
}

void UaBackend::readTypes(Client& c, std::vector<ItemPtr>& items) {
    std::vector<ItemPtr> unknown, refused;
    std::vector<NodeId> nodes;
    {
        std::lock_guard lock(mutex_);
        for (auto& i : items) {
            if (i->typeKnown || i->refused)
                continue;
            auto cached = typeCache_.find(FormatNodeId(i->node));
            if (cached != typeCache_.end()) {
                i->type = cached->second.isArray ? BuiltinType::Null : cached->second.type;
                i->access = static_cast<uint8_t>(cached->second.access);
                i->typeKnown = true;
                continue;
            }
            unknown.push_back(i);
            nodes.push_back(i->node);
        }
    }
    if (!nodes.empty()) {
        auto res = ReadVariableInfo(c, nodes);
        std::lock_guard lock(mutex_);
        for (size_t k = 0; res && k < unknown.size(); ++k) {
            Item& i = *unknown[k];
            const VariableInfoResult& r = (*res)[k];
            if (IsBad(r.status)) {
                refuse(i, "is not a variable of the server, status " + StatusText(r.status));
                refused.push_back(unknown[k]);
                continue;
            }
            typeCache_[FormatNodeId(i.node)] = r.info;
            i.type = r.info.isArray ? BuiltinType::Null : r.info.type;
            i.access = static_cast<uint8_t>(r.info.access);
            i.typeKnown = true;
        }
    }
    {
        std::lock_guard lock(mutex_); // the worker and a write may learn the same item
        std::erase_if(items, [](const ItemPtr& i) { return !i->typeKnown; });
    }
    reportRefused(refused);
}

void UaBackend::refuse(Item& i, const std::string& why) {
    i.refused = true;
    if (!i.refusalLogged) {
        i.refusalLogged = true;
        LogMessage(LogError, "OPC UA %s: item '%s' %s; tried again later", url(), i.itemId.c_str(), why.c_str());
    }
    if (retryDue_ == std::chrono::steady_clock::time_point{})
        retryDue_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(retryDelayMs_, 1));
}

void UaBackend::clearRefusals(bool requeue) {
    retryDue_ = {};
    for (auto& [key, item] : items_) {
        if (!item->refused)
            continue;
        item->refused = false;
        item->typeKnown = false; // resolved again: its namespace may be known now
        if (requeue && item->monitoredItemId)
            typesPending_.push_back(item); // monitored, its type read was refused
        else if (requeue)
            pendingRead_.push_back(item->clientHandle);
    }
}

void UaBackend::reportRefused(const std::vector<ItemPtr>& refused) {
    const FILETIME now = ToFileTime(UtcNow());
    for (auto& i : refused)
        if (!i->removed)
            listener_->onDataChange(i->group, i->item, i->lastValue.get(), now, kQualityConfigError);
}

bool UaBackend::addItem(int32_t group, int32_t item, const std::string& itemId) {
    if (!ParseNodeId(itemId)) {
        LogMessage(LogError, "OPC UA %s: item identifier '%s' is not a NodeId", url(), itemId.c_str());
        return false;
    }
    auto it = std::make_shared<Item>();
    it->group = group;
    it->item = item;
    it->itemId = itemId;
    {
        std::lock_guard lock(mutex_);
        auto g = groups_.find(group);
        if (g == groups_.end() || items_.count({group, item}))
            return false;
        it->deadband = g->second.deadband;
        {
            std::lock_guard table(tableMutex_);
            it->clientHandle = handles_.insert(it);
        }
        if (it->clientHandle == 0) {
            LogMessage(LogError, "OPC UA %s: item '%s' not added: too many items", url(), itemId.c_str());
            return false;
        }
        items_[{group, item}] = it;
        pendingRead_.push_back(it->clientHandle);
    }
    wake_.notify_all();
    return true;
}

void UaBackend::removeItem(int32_t group, int32_t item) {
    {
        std::lock_guard lock(mutex_);
        auto it = items_.find({group, item});
        if (it == items_.end())
            return;
        Item& i = *it->second;
        i.removed = true;
        Subscription* s = i.subscriptionId ? findSubscription(group, i.subscriptionId) : nullptr;
        if (s && s->items)
            s->items--;
        if (i.monitoredItemId)
            pendingDeletes_.emplace_back(i.subscriptionId, i.monitoredItemId);
        std::lock_guard table(tableMutex_);
        handles_.erase(i.clientHandle);
        removals_++;
        retired_.push_back(std::move(it->second));
        items_.erase(it);
    }
    wake_.notify_all();
}

bool UaBackend::writeItem(int32_t group, int32_t item, const VARIANT& value) {
    NodeId node;
    BuiltinType type;
    std::string itemId;
    ItemPtr entry;
    {
        std::lock_guard lock(mutex_);
        auto it = items_.find({group, item});
        if (it == items_.end())
            return false;
        entry = it->second;
        itemId = entry->itemId;
    }
    auto c = current();
    if (!c || !c->isConnected()) {
        LogMessage(LogError, "OPC UA %s: write to '%s' failed: not connected", url(), itemId.c_str());
        return false;
    }
    {
        std::vector<ItemPtr> one{entry}; // written before its batch was read
        learnTypes(*c, one);
    }
    {
        std::lock_guard lock(mutex_);
        node = entry->node;
        type = entry->type;
    }
    WriteValue wv;
    wv.nodeId = node;
    wv.value.hasValue = true;
    if (type == BuiltinType::Null || !FromVariant(value, type, wv.value.value)) {
        LogMessage(LogError, "OPC UA %s: value of type %u cannot be written to '%s'", url(), value.vt,
                   itemId.c_str());
        return false;
    }
    auto res = c->write({wv});
    StatusCode s = res.ok() && res.value.size() == 1 ? res.value[0] : res.status;
    if (!IsGood(s)) {
        LogMessage(LogError, "OPC UA %s: write to '%s' refused, status %s", url(), itemId.c_str(), StatusText(s).c_str());
        return false;
    }
    return true;
}

std::vector<std::string> UaBackend::browseItems() {
    auto c = afterFirstAttempt();
    if (!c)
        return {};
    auto nodes = BrowseVariables(*c);
    if (!nodes)
        return {};
    std::vector<std::string> ids;
    ids.reserve(nodes->size());
    for (const auto& n : *nodes)
        ids.push_back(FormatNodeId(n));
    if (auto infos = ReadVariableInfo(*c, *nodes)) {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < infos->size(); ++i)
            if (!IsBad((*infos)[i].status))
                typeCache_[ids[i]] = (*infos)[i].info;
    }
    return ids;
}

bool UaBackend::itemType(const std::string& itemId, ItemType& out) {
    auto c = afterFirstAttempt();
    if (!c)
        return false;
    auto node = resolve(itemId, *c);
    if (!node)
        return false;
    auto info = infoOf(*c, *node, FormatNodeId(*node));
    if (!info)
        return false;
    out.vartype = info->isArray ? static_cast<VARTYPE>(VT_EMPTY) : VartypeOf(info->type);
    out.access = info->access;
    return true;
}

bool UaBackend::itemAccess(int32_t group, int32_t item, uint32_t& access) {
    std::lock_guard lock(mutex_);
    auto it = items_.find({group, item});
    if (it == items_.end() || !it->second->typeKnown)
        return false;
    access = it->second->access;
    return true;
}

} // namespace

std::unique_ptr<ServerBackend> MakeUaBackend(const BackendOptions& options) {
    return std::make_unique<UaBackend>(options);
}

} // namespace wt::ua
