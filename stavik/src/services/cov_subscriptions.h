// COV subscriptions of the device (SubscribeCOV, SubscribeCOVProperty) and
// the notifications their changes call for.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "services/service_context.h"

namespace stavik {

struct CovNotification {
    BacnetAddress to;
    bool confirmed = false;
    std::vector<uint8_t> data; // service data of the (Un)ConfirmedCOVNotification
};

class CovSubscriptions {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxSubscriptions = 4096;
    static constexpr uint32_t kWholeObject = 0xFFFFFFFF; // SubscribeCOV: Present_Value and Status_Flags

    struct Request {
        BacnetAddress subscriber;
        uint32_t processId = 0;
        uint32_t objectType = 0, instance = 0;
        uint32_t propertyId = kWholeObject;
        int32_t arrayIndex = -1;
        bool cancel = false;
        bool confirmed = false;
        uint32_t lifetimeSeconds = 0; // 0: no expiry
        std::optional<float> increment;
    };

    // Adds, renews or cancels; a new or renewed subscription owes an initial notification.
    PropertyResult subscribe(const ObjectDatabase& db, const Request& request, Clock::time_point now);
    // Notifications for subscriptions of the object whose change criteria are met.
    void collect(const ObjectDatabase& db, uint32_t packedObjectId, Clock::time_point now,
                 std::vector<CovNotification>& out);
    // The initial notifications owed since the last call.
    void collectInitial(const ObjectDatabase& db, Clock::time_point now, std::vector<CovNotification>& out);
    void expire(Clock::time_point now);
    void removeObject(uint32_t packedObjectId);
    size_t size() const { return subs_.size(); }
    bool initialOwed() const { return initialOwed_; }

private:
    struct Subscription {
        Request request;
        uint32_t objectId = 0;
        Clock::time_point expires{};
        bool pendingInitial = true;
        Value lastValue;
        Value lastFlags;
    };
    bool due(const ObjectDatabase& db, const BacnetObject& object, const Subscription& s, Value& value,
             Value& flags) const;
    void notify(const ObjectDatabase& db, Subscription& s, Value value, Value flags, Clock::time_point now,
                std::vector<CovNotification>& out);
    std::vector<Subscription> subs_;
    bool initialOwed_ = false;
};

void HandleSubscribeCov(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply);
void HandleSubscribeCovProperty(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply);

} // namespace stavik
