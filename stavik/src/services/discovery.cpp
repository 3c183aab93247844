/*
 * Answers the requests by which other devices find this one or an object in it. Both handlers
 * first test the optional instance range against the device's own instance, and then send an
 * unconfirmed answer through the host. A request that is malformed, out of range or without a
 * match gets silence, since these services have no error reply.
 */
#include "services/discovery.h"

namespace stavik {

using codec::Reader;
using codec::Writer;

namespace {

// Optional instance range [0] low, [1] high: both or neither.
bool ReadRange(Reader& r, uint32_t& low, uint32_t& high) {
    // Without a range the full span stays in place, so every device instance matches.
    low = 0;
    high = kMaxInstance;
    if (!r.nextIsContext(0))
        return true;
    // Low above high is not an error here; such a range simply matches no instance.
    return r.readContextUnsigned(0, low) && r.readContextUnsigned(1, high) && low <= kMaxInstance &&
           high <= kMaxInstance;
}

bool InRange(uint32_t instance, uint32_t low, uint32_t high) { return instance >= low && instance <= high; }

} // namespace

void EncodeIAm(const ObjectDatabase& db, std::vector<uint8_t>& out) {
    Writer w(out);
    w.appObjectId(object_type::kDevice, db.deviceInstance());
    w.appUnsigned(kMaxApduIp);
    w.appEnumerated(0); // segmented-both
    w.appUnsigned(kVendorIdentifier);
}

// The I-Am is broadcast on the asker's network, and also sent straight to
// the asker, which reaches a requester that hears no broadcasts (loopback,
// foreign devices).
void HandleWhoIs(ServiceContext& ctx, std::span<const uint8_t> request) {
    Reader r(request);
    uint32_t low, high;
    if (!ReadRange(r, low, high) || !r.atEnd() || !InRange(ctx.db.deviceInstance(), low, high))
        return;
    std::vector<uint8_t> data;
    EncodeIAm(ctx.db, data);
    BacnetAddress everyone = ctx.source;
    // An empty MAC turns the copy into a broadcast address, while the asker's network is kept.
    everyone.macLen = 0;
    if (ctx.host.mayAnswer(ServiceHost::Answer::Broadcast))
        ctx.host.sendUnconfirmed(everyone, service::kIAm, data);
    // If the source is itself a broadcast address, there is no single asker to reach.
    if (!ctx.source.isBroadcast() && ctx.host.mayAnswer(ServiceHost::Answer::Direct))
        ctx.host.sendUnconfirmed(ctx.source, service::kIAm, data);
}

void HandleWhoHas(ServiceContext& ctx, std::span<const uint8_t> request) {
    Reader r(request);
    uint32_t low, high;
    if (!ReadRange(r, low, high) || !InRange(ctx.db.deviceInstance(), low, high))
        return;
    const BacnetObject* object = nullptr;
    if (r.nextIsContext(2)) {
        uint32_t type, instance;
        if (!r.readContextObjectId(2, type, instance))
            return;
        // The wildcard instance finds the Device object here, and the answer below carries its
        // real instance.
        object = ResolveObject(ctx.db, type, instance);
    } else {
        std::string name;
        if (!r.readContextCharacterString(3, name))
            return;
        object = ctx.db.findByName(name);
    }
    // Trailing bytes make the whole request invalid, even when the object was found.
    if (!object || !r.atEnd())
        return;
    std::vector<uint8_t> data;
    Writer w(data);
    w.appObjectId(object_type::kDevice, ctx.db.deviceInstance());
    w.appObjectId(object->type(), object->instance());
    w.appCharacterString(object->name());
    ctx.host.sendUnconfirmed(ctx.source, service::kIHave, data);
}

} // namespace stavik
