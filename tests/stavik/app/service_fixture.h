// A database with one object of each kind, a host that records what the
// services send, and helpers to build requests and run a handler.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/tag_codec.h"
#include "codec/value_codec.h"
#include "objects/object_database.h"
#include "services/cov_subscriptions.h"
#include "services/service_context.h"

namespace stavik::test {

// One message as the host was asked to send it. The data is a copy, because the span passed in
// need not outlive the call.
struct Sent {
    BacnetAddress to;
    uint8_t service;
    std::vector<uint8_t> data;
};

// Stands in for the application around the services: it sends and restarts nothing, but keeps what
// it was asked so that a test can look at it.
class FakeHost : public ServiceHost {
public:
    void sendUnconfirmed(const BacnetAddress& to, uint8_t service, std::span<const uint8_t> data) override {
        sent.push_back({to, service, {data.begin(), data.end()}});
    }
    CovSubscriptions* covSubscriptions() override { return &cov; }
    // Keeps the minutes without starting a timer, so the state does not change back by itself.
    void setCommunication(Communication s, uint32_t minutes) override {
        state = s;
        stateMinutes = minutes;
    }
    Communication communication() const override { return state; }
    void reinitialize(uint32_t s) override { reinitialized.push_back(s); }
    // Returns the member itself, so a test chooses the password by setting secret before it runs a
    // handler.
    const std::string& password() const override { return secret; }

    std::vector<Sent> sent;
    CovSubscriptions cov;
    Communication state = Communication::Enabled;
    uint32_t stateMinutes = 0;
    std::vector<uint32_t> reinitialized;
    std::string secret;
};

constexpr uint32_t kDevice = 1234;

class ServiceTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so writes in one test never reach another.
    // Names follow the type, obj-0 to obj-5, and the tests rely on them.
    ServiceTest() : db(kDevice) {
        for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u})
            db.create(type, 1, "obj-" + std::to_string(type));
        source.port = 0;
        source.macLen = 6;
        source.mac = {127, 0, 0, 1, 0xBA, 0xC0};
    }

    // Runs one request with a new reply and an empty change set. The database and host keep their
    // state between calls, while changes describes the latest request only.
    ServiceReply run(ConfirmedHandler handler, const std::vector<uint8_t>& request) {
        ServiceReply reply;
        changes = ChangeSet{};
        ServiceContext ctx{db, changes, source, host};
        handler(ctx, request, reply);
        return reply;
    }
    // An unconfirmed service has no reply to return; what it sends is found in host.sent.
    void run(UnconfirmedHandler handler, const std::vector<uint8_t>& request) {
        changes = ChangeSet{};
        ServiceContext ctx{db, changes, source, host};
        handler(ctx, request);
    }

    ObjectDatabase db;
    FakeHost host;
    ChangeSet changes;
    BacnetAddress source;
};

// Request builder: chained writer calls.
struct Req {
    std::vector<uint8_t> bytes;
    // Writes into bytes, which must therefore be declared before it.
    codec::Writer w{bytes};
    Req& oid(uint8_t n, uint32_t type, uint32_t instance) { w.ctxObjectId(n, type, instance); return *this; }
    Req& u(uint8_t n, uint32_t v) { w.ctxUnsigned(n, v); return *this; }
    Req& open(uint8_t n) { w.opening(n); return *this; }
    Req& close(uint8_t n) { w.closing(n); return *this; }
    // Calls without a tag number write application-tagged values; those that take n write context
    // tag n.
    Req& real(float v) { w.appReal(v); return *this; }
    Req& enumv(uint32_t v) { w.appEnumerated(v); return *this; }
    Req& null() { w.appNull(); return *this; }
    Req& text(const std::string& t) { w.appCharacterString(t); return *this; }
    Req& ctext(uint8_t n, const std::string& t) { w.ctxCharacterString(n, t); return *this; }
    Req& boolean(uint8_t n, bool v) { w.ctxBoolean(n, v); return *this; }
    // Lets a finished chain be passed straight to run or placed in a table of cases.
    operator std::vector<uint8_t>() const { return bytes; }
};

// Priority 0 and index -1 leave their fields out. The fields must be written in the order of their
// tags, 1 to 4, with the value between the pair of tags 3.
inline std::vector<uint8_t> WriteRequest(uint32_t type, uint32_t instance, uint32_t property, const Value& value,
                                         int priority = 0, int index = -1) {
    Req r;
    r.oid(0, type, instance).u(1, property);
    if (index >= 0)
        r.u(2, static_cast<uint32_t>(index));
    r.open(3);
    codec::EncodeValue(r.w, value.raw());
    r.close(3);
    if (priority)
        r.u(4, static_cast<uint32_t>(priority));
    return r;
}

inline std::vector<uint8_t> ReadRequest(uint32_t type, uint32_t instance, uint32_t property, int index = -1) {
    Req r;
    r.oid(0, type, instance).u(1, property);
    if (index >= 0)
        r.u(2, static_cast<uint32_t>(index));
    return r;
}

// The value inside a ReadProperty ack.
inline Value AckValue(const ServiceReply& reply) {
    codec::Reader r(reply.data);
    uint32_t t, i, p;
    r.readContextObjectId(0, t, i);
    r.readContextEnumerated(1, p);
    // Present only when the request had an index; it must be skipped to reach the value.
    if (r.nextIsContext(2)) {
        uint32_t idx;
        r.readContextUnsigned(2, idx);
    }
    std::span<const uint8_t> inner;
    // A reply without a readable value gives a default Value, so the caller's comparison decides
    // the test.
    if (!r.expectOpening(3) || !r.readEnclosed(3, inner))
        return Value();
    BACnetData v{};
    if (!codec::DecodeValueField(inner, v))
        return Value();
    return Value::Adopt(v);
}

} // namespace stavik::test
