/*
 * Decodes property write requests and applies them to the object database. Both handlers turn the
 * request bytes into WriteItem values through ReadWriteFields and pass each one to Apply, which
 * resolves the object, decodes the value, writes it and records the change in the context.
 * Malformed input ends in a reject before any write. A failed write becomes an error reply, and
 * full success a simple ack.
 */
#include "services/write_property.h"
#include "codec/zeroed.h"

#include "codec/value_codec.h"
#include "data/value.h"
#include "services/read_property.h"

namespace stavik {

using codec::Reader;
using codec::Writer;

namespace {

// The value member is a span that owns nothing, so the bytes it covers must outlive the item, also
// while a multiple write collects its items.
struct WriteItem {
    uint32_t type = 0, instance = 0, propertyId = 0;
    int32_t index = kWholeProperty;
    std::span<const uint8_t> value;
    // 0 means that the request gave no priority; accepted ones are 1 to 16.
    uint8_t priority = 0;
};

// Decodes [p] propertyIdentifier, [p+1] index, [p+2] value, [p+3] priority.
bool ReadWriteFields(Reader& r, uint8_t first, WriteItem& item, bool& priorityOutOfRange) {
    if (!r.readContextEnumerated(first, item.propertyId))
        return false;
    if (r.nextIsContext(first + 1)) {
        uint32_t v;
        if (!r.readContextUnsigned(first + 1, v))
            return false;
        // Clamped because a plain cast would turn 0xFFFFFFFF into -1 instead of an index that is
        // too large.
        item.index = v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(v);
    }
    if (!r.expectOpening(first + 2) || !r.readEnclosed(first + 2, item.value))
        return false;
    if (r.nextIsContext(first + 3)) {
        uint32_t p;
        if (!r.readContextUnsigned(first + 3, p))
            return false;
        // The range fault goes into the flag, not the return value, so callers can tell it from a
        // bad encoding: 17 returns true with the flag set and priority 0.
        priorityOutOfRange = p < 1 || p > 16;
        item.priority = static_cast<uint8_t>(priorityOutOfRange ? 0 : p);
    }
    return true;
}

// Decodes the value and writes it; the change goes into the context.
PropertyResult Apply(ServiceContext& ctx, const WriteItem& item) {
    BacnetObject* object = ResolveObject(ctx.db, item.type, item.instance);
    if (!object)
        return errors::kUnknownObject;
    BACnetData value = Zeroed();
    if (!codec::DecodeValueField(item.value, value))
        return errors::kInvalidDataType;
    WriteOutcome outcome;
    PropertyResult err = WritePropertyValue(ctx.db, *object, item.propertyId, item.index, value, item.priority,
                                            WriteOrigin::Network, outcome);
    // Only a successful write is recorded, and this comes before ClearValue because the value is
    // still needed.
    if (!err)
        RecordWrite(ctx.changes, *object, item.propertyId, item.index, item.priority, value, outcome,
                    WriteOrigin::Network);
    data::ClearValue(value);
    return err;
}

} // namespace

void HandleWriteProperty(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply) {
    Reader r(request);
    WriteItem item;
    bool badPriority = false;
    // Tag 0 is the object here, so the fields start at 1: the value is in tag 3 and the priority
    // in tag 4.
    if (!r.readContextObjectId(0, item.type, item.instance) || !ReadWriteFields(r, 1, item, badPriority))
        return RejectMalformed(r, reply);
    if (!r.atEnd())
        return reply.reject(reject_reason::kTooManyArguments);
    if (badPriority)
        return reply.reject(reject_reason::kParameterOutOfRange);
    if (auto err = Apply(ctx, item))
        return reply.error(*err);
    reply.kind = ServiceReply::Kind::SimpleAck;
}

void HandleWritePropertyMultiple(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply) {
    // The whole request is decoded before anything is written.
    Reader r(request);
    std::vector<WriteItem> items;
    while (!r.atEnd()) {
        uint32_t type, instance;
        if (!r.readContextObjectId(0, type, instance) || !r.expectOpening(1))
            return RejectMalformed(r, reply);
        // Counted per object, so an empty property list is rejected even when other objects have
        // entries.
        size_t inSpec = 0;
        while (!r.nextIsClosing(1)) {
            WriteItem item;
            item.type = type;
            item.instance = instance;
            bool badPriority = false;
            if (!ReadWriteFields(r, 0, item, badPriority))
                return RejectMalformed(r, reply);
            if (badPriority)
                return reply.reject(reject_reason::kParameterOutOfRange);
            items.push_back(item);
            ++inSpec;
        }
        if (inSpec == 0)
            return reply.reject(reject_reason::kMissingRequiredParameter);
        // The result can be ignored, as the loop ends only when this closing tag is next.
        r.expectClosing(1);
    }
    if (items.empty())
        return reply.reject(reject_reason::kMissingRequiredParameter);
    // Items are applied in request order. The first failure stops the loop, and writes already
    // made are not undone.
    for (const WriteItem& item : items) {
        if (auto err = Apply(ctx, item)) {
            // WritePropertyMultiple-Error: the error, then the first failed write
            reply.kind = ServiceReply::Kind::Error;
            reply.ownErrorPayload = true;
            Writer w(reply.data);
            w.opening(0);
            w.appEnumerated(static_cast<uint8_t>(err->errorClass));
            w.appEnumerated(err->code);
            w.closing(0);
            w.opening(1);
            w.ctxObjectId(0, item.type, item.instance);
            w.ctxEnumerated(1, item.propertyId);
            if (item.index != kWholeProperty)
                w.ctxUnsigned(2, static_cast<uint32_t>(item.index));
            w.closing(1);
            return;
        }
    }
    reply.kind = ServiceReply::Kind::SimpleAck;
}

} // namespace stavik
