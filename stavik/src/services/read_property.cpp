/*
 * Serves reads of one property or of many, encoding straight into the reply's data. ReadProperty
 * turns any failure into an error for the whole request. ReadPropertyMultiple records a failed
 * property in its own place and goes on, so only malformed input or an oversized reply ends it
 * early. Since the data fills up before the outcome is known, every later failure path has to
 * clear it.
 */
#include "services/read_property.h"

namespace stavik {

using codec::Reader;
using codec::Writer;

void RejectMalformed(const Reader& r, ServiceReply& reply) {
    // Data that ran out during a read, or that is used up without a failed read, means a parameter
    // is missing. Anything else is a tag that does not belong there.
    reply.reject(r.failedAtEnd() || (r.ok() && r.atEnd()) ? reject_reason::kMissingRequiredParameter
                                                          : reject_reason::kInvalidTag);
}

namespace {

// An absent index is a success that yields kWholeProperty; false means the field was there but
// could not be decoded.
bool ReadOptionalIndex(Reader& r, uint8_t tagNumber, int32_t& index) {
    index = kWholeProperty;
    if (!r.nextIsContext(tagNumber))
        return true;
    uint32_t v;
    if (!r.readContextUnsigned(tagNumber, v))
        return false;
    // Clamped so that a large index stays positive and is not mistaken for a negative marker.
    index = v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(v);
    return true;
}

} // namespace

void HandleReadProperty(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply) {
    Reader r(request);
    uint32_t type, instance, propertyId;
    int32_t index;
    if (!r.readContextObjectId(0, type, instance) || !r.readContextEnumerated(1, propertyId) ||
        !ReadOptionalIndex(r, 2, index))
        return RejectMalformed(r, reply);
    if (!r.atEnd())
        return reply.reject(reject_reason::kTooManyArguments);
    BacnetObject* object = ResolveObject(ctx.db, type, instance);
    if (!object)
        return reply.error(errors::kUnknownObject);
    if (propertyId == prop::kAll || propertyId == prop::kRequired || propertyId == prop::kOptional)
        return reply.error(errors::kUnknownProperty); // selections belong to ReadPropertyMultiple
    Writer w(reply.data);
    // Uses the object's own numbers, so a request for the wildcard device instance is answered
    // with the real one.
    w.ctxObjectId(0, object->type(), object->instance());
    w.ctxEnumerated(1, propertyId);
    if (index != kWholeProperty)
        w.ctxUnsigned(2, static_cast<uint32_t>(index));
    w.opening(3);
    if (auto err = EncodePropertyValue(ctx.db, *object, propertyId, index, w)) {
        // The header and perhaps part of the value are already written, and must not go out with
        // an error.
        reply.data.clear();
        return reply.error(*err);
    }
    w.closing(3);
    reply.complexAck();
}

namespace {

// Writes one result, either the value under tag 4 or an error under tag 5. Failure is not passed
// to the caller, so one bad property does not spoil the others.
void EncodeResult(ServiceContext& ctx, const BacnetObject* object, uint32_t propertyId, int32_t index, Writer& w) {
    w.ctxEnumerated(2, propertyId);
    if (index != kWholeProperty)
        w.ctxUnsigned(3, static_cast<uint32_t>(index));
    // A null object stands for an unknown one and goes straight to the error entry.
    PropertyResult err = object ? PropertyResult{} : PropertyResult{errors::kUnknownObject};
    if (object) {
        w.opening(4);
        const size_t mark = w.bytes().size();
        err = EncodePropertyValue(ctx.db, *object, propertyId, index, w);
        if (!err) {
            w.closing(4);
            return;
        }
        // The opening tag takes one byte and mark was taken just after it. If it was written at
        // offset 10, mark is 11 and the size returns to 10, which also removes any partly encoded
        // value.
        w.bytes().resize(mark - 1); // drop the opening tag
    }
    w.opening(5);
    w.appEnumerated(static_cast<uint8_t>(err->errorClass));
    w.appEnumerated(err->code);
    w.closing(5);
}

std::optional<Selection> SelectionOf(uint32_t propertyId) {
    switch (propertyId) {
    case prop::kAll: return Selection::All;
    case prop::kRequired: return Selection::Required;
    case prop::kOptional: return Selection::Optional;
    default: return std::nullopt;
    }
}

} // namespace

void HandleReadPropertyMultiple(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply) {
    Reader r(request);
    Writer w(reply.data);
    std::vector<uint32_t> selected;
    if (r.atEnd())
        return reply.reject(reject_reason::kMissingRequiredParameter);
    while (!r.atEnd()) {
        uint32_t type, instance;
        if (!r.readContextObjectId(0, type, instance) || !r.expectOpening(1)) {
            reply.data.clear();
            return RejectMalformed(r, reply);
        }
        const BacnetObject* object = ResolveObject(ctx.db, type, instance);
        // An unknown object is echoed as it was asked for, and its properties then each get an
        // error entry.
        w.ctxObjectId(0, object ? object->type() : type, object ? object->instance() : instance);
        w.opening(1);
        size_t references = 0;
        while (!r.nextIsClosing(1)) {
            uint32_t propertyId;
            int32_t index;
            if (!r.readContextEnumerated(0, propertyId) || !ReadOptionalIndex(r, 1, index)) {
                reply.data.clear();
                return RejectMalformed(r, reply);
            }
            ++references;
            const auto selection = SelectionOf(propertyId);
            // For an unknown object a selection is not expanded, as there is no property list to
            // take; it yields a single error entry under the selector's own number.
            if (selection && object && index == kWholeProperty) {
                SelectProperties(*object, *selection, selected);
                for (uint32_t id : selected)
                    EncodeResult(ctx, object, id, kWholeProperty, w);
            } else {
                EncodeResult(ctx, object, propertyId, index, w);
            }
            // Checked after each reference, so a request for far too much stops early instead of
            // being encoded to the end.
            if (reply.data.size() > ctx.maxReplyBytes) {
                reply.data.clear();
                return reply.abort(ctx.tooLargeReason);
            }
        }
        // An empty list of references is refused as a missing parameter, not answered with an
        // empty result.
        if (references == 0 || !r.expectClosing(1)) {
            reply.data.clear();
            return references == 0 ? reply.reject(reject_reason::kMissingRequiredParameter)
                                   : RejectMalformed(r, reply);
        }
        w.closing(1);
    }
    reply.complexAck();
}

} // namespace stavik
