/*
 * Keeps the table of COV subscriptions, decides which changes call for a notification, and encodes
 * the notifications. A subscribe request is decoded by one of the two handlers and ends in
 * subscribe(), which stores the entry and marks it as owing an initial notification.
 * collectInitial() produces that first one and so sets the baseline, lastValue and lastFlags,
 * against which collect() later compares. Both append to the caller's vector and send nothing
 * themselves. Entries lapse only through expire(), which compares them with the time it is given.
 */
#include "services/cov_subscriptions.h"

#include <algorithm>
#include <cmath>

#include "codec/value_codec.h"
#include "services/read_property.h"

namespace stavik {

using codec::Reader;
using codec::Writer;

namespace {

// Relies on the standard's numbering of object types: analog input, output and value are 0 to 2,
// binary input, output and value 3 to 5.
bool SupportsCov(const BacnetObject& o) { return o.type() <= object_type::kBinaryValue; }

uint32_t MonitoredProperty(const CovSubscriptions::Request& r) {
    return r.propertyId == CovSubscriptions::kWholeObject ? prop::kPresentValue : r.propertyId;
}

// Confirmed, lifetime and increment are not part of the key, so a request that differs only in
// these renews the entry. A whole-object subscription and one to Present_Value by property stay
// separate entries, although both monitor the same value.
bool SameKey(const CovSubscriptions::Request& a, const CovSubscriptions::Request& b) {
    return a.subscriber == b.subscriber && a.processId == b.processId && a.objectType == b.objectType &&
           a.instance == b.instance && a.propertyId == b.propertyId && a.arrayIndex == b.arrayIndex;
}

// The subscriber's own increment wins over the object's COV_Increment. A result of 0 makes due()
// report every change of value.
float Increment(const BacnetObject& o, const CovSubscriptions::Request& r) {
    if (r.increment)
        return *r.increment;
    const Value* inc = o.find(prop::kCovIncrement);
    return inc && inc->tag() == STAVIK_TYPE_REAL ? inc->raw().u.real : 0.0f;
}

} // namespace

PropertyResult CovSubscriptions::subscribe(const ObjectDatabase& db, const Request& request, Clock::time_point now) {
    const BacnetObject* object = db.find(request.objectType, request.instance);
    if (!object)
        return errors::kUnknownObject;
    // The object was looked up first, so cancelling on an unknown object is an error, while
    // cancelling a missing subscription on a known one succeeds.
    auto it = std::find_if(subs_.begin(), subs_.end(), [&](const Subscription& s) { return SameKey(s.request, request); });
    if (request.cancel) {
        // cancelling what does not exist is not an error
        if (it != subs_.end())
            subs_.erase(it);
        return std::nullopt;
    }
    if (!SupportsCov(*object))
        return PropertyError{ErrorClass::Object, error_code::kOptionalFunctionalityNotSupported};
    // A trial read proves that the property and index can be read before anything is stored. When
    // it fails on a renewal, the existing entry stays as it was.
    if (request.propertyId != kWholeObject) {
        Value probe;
        if (auto err = ReadPropertyValue(db, *object, request.propertyId, request.arrayIndex, probe))
            return err;
    }
    if (it == subs_.end()) {
        // The limit applies to new entries only; a renewal still succeeds when the table is full.
        if (subs_.size() >= kMaxSubscriptions)
            return PropertyError{ErrorClass::Resources, error_code::kOther};
        subs_.emplace_back();
        // emplace_back may move the storage, which invalidates the old iterator.
        it = subs_.end() - 1;
    }
    it->request = request;
    it->objectId = codec::PackObjectId(request.objectType, request.instance);
    // time_point::max() marks an entry without expiry: expire() does not reach it and notify()
    // tests for it.
    it->expires = request.lifetimeSeconds ? now + std::chrono::seconds(request.lifetimeSeconds) : Clock::time_point::max();
    it->pendingInitial = true;
    initialOwed_ = true;
    return std::nullopt;
}

// Besides giving the verdict, this fills value and flags before any return, which collectInitial()
// depends on. The baseline is left alone; notify() moves it.
bool CovSubscriptions::due(const ObjectDatabase& db, const BacnetObject& object, const Subscription& s, Value& value,
                           Value& flags) const {
    ReadPropertyValue(db, object, MonitoredProperty(s.request), s.request.arrayIndex, value);
    ReadPropertyValue(db, object, prop::kStatusFlags, kWholeProperty, flags);
    // A change of the flags is enough, however little the value moved.
    if (!(flags == s.lastFlags))
        return true;
    if (value.tag() == STAVIK_TYPE_REAL && s.lastValue.tag() == STAVIK_TYPE_REAL) {
        const float inc = Increment(object, s.request);
        const float delta = std::fabs(value.raw().u.real - s.lastValue.raw().u.real);
        // The distance is measured from the last value sent, not the last one read, so slow drift
        // adds up. With an increment of 0.5 and 20.0 sent, a reading of 20.25 is held back and
        // 20.5 is due, then becomes the new baseline.
        return inc > 0.0f ? delta >= inc : !(value == s.lastValue);
    }
    return !(value == s.lastValue);
}

void CovSubscriptions::notify(const ObjectDatabase& db, Subscription& s, Value value, Value flags,
                              Clock::time_point now, std::vector<CovNotification>& out) {
    CovNotification n;
    n.to = s.request.subscriber;
    n.confirmed = s.request.confirmed;
    Writer w(n.data);
    w.ctxUnsigned(0, s.request.processId);
    w.ctxObjectId(1, object_type::kDevice, db.deviceInstance());
    w.ctxObjectId(2, s.request.objectType, s.request.instance);
    // Stays 0 for a subscription without expiry. Otherwise whole seconds are sent, rounded down:
    // 59.9 s left gives 59.
    uint32_t remaining = 0;
    if (s.expires != Clock::time_point::max() && s.expires > now)
        remaining = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(s.expires - now).count());
    w.ctxUnsigned(3, remaining);
    w.opening(4);
    const uint32_t monitored = MonitoredProperty(s.request);
    w.ctxEnumerated(0, monitored);
    // A negative index means the whole property, and the field is then left out.
    if (s.request.arrayIndex >= 0)
        w.ctxUnsigned(1, static_cast<uint32_t>(s.request.arrayIndex));
    w.opening(2);
    codec::EncodeValue(w, value.raw());
    w.closing(2);
    // The flags follow as a second entry of the list, unless they are the monitored property
    // itself and already written above.
    if (monitored != prop::kStatusFlags && !flags.empty()) {
        w.ctxEnumerated(0, prop::kStatusFlags);
        w.opening(2);
        codec::EncodeValue(w, flags.raw());
        w.closing(2);
    }
    w.closing(4);
    // The values are moved only now because the encoding above still reads them.
    s.lastValue = std::move(value);
    s.lastFlags = std::move(flags);
    s.pendingInitial = false;
    out.push_back(std::move(n));
}

void CovSubscriptions::collect(const ObjectDatabase& db, uint32_t packedObjectId, Clock::time_point now,
                               std::vector<CovNotification>& out) {
    for (auto& s : subs_) {
        // An entry still owing its initial notification is skipped, since collectInitial() will
        // send the current value and a second notification would repeat it.
        if (s.objectId != packedObjectId || s.pendingInitial)
            continue;
        const BacnetObject* object = db.find(s.request.objectType, s.request.instance);
        Value value, flags;
        if (object && due(db, *object, s, value, flags))
            notify(db, s, std::move(value), std::move(flags), now, out);
    }
}

void CovSubscriptions::collectInitial(const ObjectDatabase& db, Clock::time_point now,
                                      std::vector<CovNotification>& out) {
    initialOwed_ = false;
    for (auto& s : subs_) {
        if (!s.pendingInitial)
            continue;
        const BacnetObject* object = db.find(s.request.objectType, s.request.instance);
        if (!object)
            continue;
        Value value, flags;
        // Called only to read value and flags; the verdict is ignored because an initial
        // notification goes out whether or not anything changed.
        due(db, *object, s, value, flags);
        notify(db, s, std::move(value), std::move(flags), now, out);
    }
}

void CovSubscriptions::expire(Clock::time_point now) {
    std::erase_if(subs_, [&](const Subscription& s) { return s.expires <= now; });
}

void CovSubscriptions::removeObject(uint32_t packedObjectId) {
    // Entries hold the identifier, not a pointer, so a leftover one would attach itself to an
    // object created later under the same identifier.
    std::erase_if(subs_, [&](const Subscription& s) { return s.objectId == packedObjectId; });
}

namespace {

// Fields [0] process, [1] object, [2] confirmed, [3] lifetime shared by both services.
bool ReadCommonFields(Reader& r, CovSubscriptions::Request& req, bool& hasConfirmed, bool& hasLifetime) {
    if (!r.readContextUnsigned(0, req.processId) || !r.readContextObjectId(1, req.objectType, req.instance))
        return false;
    // Presence is reported apart from the value, because leaving out both optional fields is how a
    // request asks for cancellation.
    hasConfirmed = r.nextIsContext(2);
    if (hasConfirmed && !r.readContextBoolean(2, req.confirmed))
        return false;
    hasLifetime = r.nextIsContext(3);
    if (hasLifetime && !r.readContextUnsigned(3, req.lifetimeSeconds))
        return false;
    return true;
}

void Subscribe(ServiceContext& ctx, CovSubscriptions::Request& req, ServiceReply& reply) {
    CovSubscriptions* subs = ctx.host.covSubscriptions();
    if (!subs)
        return reply.reject(reject_reason::kUnrecognizedService);
    // The subscriber is the address the request came from, so a cancellation must come from the
    // same address to match.
    req.subscriber = ctx.source;
    if (auto err = subs->subscribe(ctx.db, req, CovSubscriptions::Clock::now()))
        return reply.error(*err);
    reply.kind = ServiceReply::Kind::SimpleAck;
}

} // namespace

void HandleSubscribeCov(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply) {
    Reader r(request);
    CovSubscriptions::Request req;
    bool hasConfirmed, hasLifetime;
    if (!ReadCommonFields(r, req, hasConfirmed, hasLifetime))
        return RejectMalformed(r, reply);
    if (!r.atEnd())
        return reply.reject(reject_reason::kTooManyArguments);
    // Only a lifetime without the confirmed field is refused here. The confirmed field alone is
    // accepted, with lifetime 0 and so no expiry.
    if (hasConfirmed != hasLifetime && !hasConfirmed)
        return reply.reject(reject_reason::kMissingRequiredParameter);
    req.cancel = !hasConfirmed && !hasLifetime;
    Subscribe(ctx, req, reply);
}

void HandleSubscribeCovProperty(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply) {
    Reader r(request);
    CovSubscriptions::Request req;
    bool hasConfirmed, hasLifetime;
    if (!ReadCommonFields(r, req, hasConfirmed, hasLifetime) || !r.expectOpening(4) ||
        !r.readContextEnumerated(0, req.propertyId))
        return RejectMalformed(r, reply);
    if (r.nextIsContext(1)) {
        uint32_t index;
        if (!r.readContextUnsigned(1, index))
            return RejectMalformed(r, reply);
        // Clamped so that a large index cannot turn negative: 4294967295 would become -1, which
        // means no index.
        req.arrayIndex = index > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(index);
    }
    if (!r.expectClosing(4))
        return RejectMalformed(r, reply);
    if (r.nextIsContext(5)) {
        float inc;
        if (!r.readContextReal(5, inc))
            return RejectMalformed(r, reply);
        // The negated comparison also catches NaN, and isfinite catches infinity.
        if (!(inc >= 0.0f) || !std::isfinite(inc))
            return reply.reject(reject_reason::kParameterOutOfRange);
        req.increment = inc;
    }
    if (!r.atEnd())
        return reply.reject(reject_reason::kTooManyArguments);
    // This number is the internal mark for a whole-object subscription; let through, it would skip
    // the trial read and monitor Present_Value instead.
    if (req.propertyId == CovSubscriptions::kWholeObject)
        return reply.reject(reject_reason::kParameterOutOfRange);
    req.cancel = !hasConfirmed && !hasLifetime;
    Subscribe(ctx, req, reply);
}

} // namespace stavik
