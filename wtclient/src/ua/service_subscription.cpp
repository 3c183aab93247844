// Subscriptions, monitored items and Publish.
#include "ua/services.h"

namespace wt::ua {

namespace {
// The first three are protocol enumerations and go out as Int32; the deadband type is a UInt32
// field, hence the other type.
constexpr int32_t kTimestampsBoth = 2;
constexpr int32_t kMonitoringReporting = 2;
constexpr int32_t kTriggerStatusValue = 1;
constexpr uint32_t kDeadbandPercent = 2;
} // namespace

void Encode(Writer& w, const RequestHeader& h, const SubscriptionParameters& p) {
    EncodeRequestStart(w, kCreateSubscriptionRequest, h);
    w.f64(p.publishingInterval);
    w.u32(p.lifetimeCount);
    // Both counts are in publishing intervals, and the protocol wants the lifetime to be at least
    // three times the keep-alive count.
    w.u32(p.maxKeepAliveCount);
    w.u32(p.maxNotificationsPerPublish);
    w.boolean(true); // publishing enabled
    w.u8(0);         // priority
}

CreateSubscriptionResult DecodeCreateSubscriptionResponse(Reader& r) {
    CreateSubscriptionResult s;
    s.subscriptionId = r.u32();
    // The server may revise what was requested, so timing must follow these values.
    s.revisedPublishingInterval = r.f64();
    s.revisedLifetimeCount = r.u32();
    s.revisedMaxKeepAliveCount = r.u32();
    return s;
}

void EncodeDeleteSubscriptions(Writer& w, const RequestHeader& h, const std::vector<uint32_t>& ids) {
    EncodeRequestStart(w, kDeleteSubscriptionsRequest, h);
    w.array(ids, [](Writer& ww, uint32_t id) { ww.u32(id); });
}

void EncodeCreateMonitoredItems(Writer& w, const RequestHeader& h, uint32_t subscriptionId,
                                const std::vector<MonitoredItemRequest>& items) {
    EncodeRequestStart(w, kCreateMonitoredItemsRequest, h);
    w.u32(subscriptionId);
    w.i32(kTimestampsBoth);
    w.array(items, [](Writer& ww, const MonitoredItemRequest& m) {
        Encode(ww, m.nodeId);
        ww.u32(kAttrValue);
        ww.nullString();
        Encode(ww, QualifiedName{});
        ww.i32(kMonitoringReporting);
        ww.u32(m.clientHandle);
        ww.f64(m.samplingInterval);
        // The percentage refers to the item's engineering unit range. Zero, negative or NaN sends
        // a null filter, which leaves the server's default: report a change of status or value.
        if (m.percentDeadband > 0) {
            Encode(ww, MakeExtensionObject(kDataChangeFilter, [&](Writer& f) {
                       f.i32(kTriggerStatusValue);
                       f.u32(kDeadbandPercent);
                       f.f64(m.percentDeadband);
                   }));
        } else {
            Encode(ww, ExtensionObject{});
        }
        ww.u32(m.queueSize);
        // When the queue is full the newest values survive.
        ww.boolean(true); // discard oldest
    });
}

std::vector<MonitoredItemResult> DecodeCreateMonitoredItemsResponse(Reader& r) {
    // The status is per item, so a refused item does not fail the others. The minimum of 23 is 4 +
    // 4 + 8 + 4 bytes for the numbers and 3 for a null filter result.
    auto results = DecodeArray(
        r,
        [](Reader& rr) {
            MonitoredItemResult m;
            m.status = rr.u32();
            m.monitoredItemId = rr.u32();
            m.revisedSamplingInterval = rr.f64();
            rr.u32(); // revised queue size
            DecodeExtensionObject(rr);
            return m;
        },
        23);
    SkipDiagnosticInfos(r);
    return results;
}

void EncodeDeleteMonitoredItems(Writer& w, const RequestHeader& h, uint32_t subscriptionId,
                                const std::vector<uint32_t>& ids) {
    EncodeRequestStart(w, kDeleteMonitoredItemsRequest, h);
    w.u32(subscriptionId);
    w.array(ids, [](Writer& ww, uint32_t id) { ww.u32(id); });
}

void EncodePublish(Writer& w, const RequestHeader& h, const std::vector<Acknowledgement>& acks) {
    EncodeRequestStart(w, kPublishRequest, h);
    // An acknowledgement lets the server drop that message from those it keeps for retransmission.
    w.array(acks, [](Writer& ww, const Acknowledgement& a) {
        ww.u32(a.subscriptionId);
        ww.u32(a.sequenceNumber);
    });
}

PublishResult DecodePublishResponse(Reader& r) {
    PublishResult p;
    DecodeInto(r, p);
    return p;
}

void DecodeInto(Reader& r, PublishResult& p) {
    // The loop below appends to the vectors and can only set keepAlive to false, so the starting
    // state has to come from clear().
    p.clear();
    p.subscriptionId = r.u32();
    DecodeU32Array(r); // available sequence numbers
    r.boolean();       // more notifications
    p.sequenceNumber = r.u32();
    r.i64(); // publish time
    // 3 bytes are the least an entry takes: a two-byte NodeId and the encoding byte.
    size_t n = r.arrayLength(3);
    for (size_t i = 0; i < n; ++i) {
        // ExtensionObject, its body read in place
        NodeId typeId = DecodeNodeId(r);
        uint8_t encoding = r.u8();
        if (encoding > 2)
            throw DecodeError("unknown ExtensionObject encoding");
        // Without a body there is no length field either, so the next entry starts right here.
        if (encoding == 0)
            continue;
        int32_t length = r.i32();
        size_t size = length < 0 ? 0 : static_cast<size_t>(length);
        // Tested before first(size), which is undefined for more bytes than the span has.
        if (size > r.remaining())
            throw DecodeError("message truncated");
        // A reader of its own confines a notification to its body, and r moves by the declared
        // length. Fields left unread and types not known here so do not disturb the next entry.
        Reader body(r.rest().first(size));
        r.skip(size);
        // An XML body (encoding 2) or a type outside namespace 0 is passed over and leaves
        // keepAlive as it was.
        if (encoding != 1 || typeId.ns != 0 || typeId.kind != NodeId::Kind::Numeric)
            continue;
        if (typeId.numeric == kDataChangeNotification) {
            p.keepAlive = false;
            // 5 is a 4-byte client handle and a DataValue of just its mask byte.
            size_t items = body.arrayLength(5);
            p.dataChanges.reserve(p.dataChanges.size() + items);
            for (size_t k = 0; k < items; ++k) {
                // The reference stays valid while decoding, because DecodeNotification appends to
                // p.boxed and not to dataChanges.
                ItemNotification& item = p.dataChanges.emplace_back();
                item.clientHandle = body.u32();
                DecodeNotification(body, item, p.boxed);
            }
        } else if (typeId.numeric == kStatusChangeNotification) {
            p.keepAlive = false;
            // Only the status is taken; the diagnostic info behind it stays unread in the body.
            p.subscriptionStatus = body.u32();
        } else {
            p.keepAlive = false; // events: not used
        }
    }
    DecodeU32Array(r); // ack results
    SkipDiagnosticInfos(r);
}

} // namespace wt::ua
