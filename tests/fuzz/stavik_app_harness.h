// A fresh device application layer per fuzz input, on one I/O thread that
// lives for the whole run.  Replies go to a sink that only looks at them.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "app/apdu.h"
#include "app/application_layer.h"
#include "net/io_loop.h"

namespace stavik::fuzz {

class SinkTransport : public ApduTransport {
public:
    bool send(const BacnetAddress&, std::span<const uint8_t> apdu, bool) override {
        apdu::Header h;
        (void)apdu::Decode(apdu, h); // our own replies must decode
        return true;
    }
    size_t maxApdu(const BacnetAddress&) const override { return 1476; }
};

inline IoLoop& Loop() {
    static IoLoop* loop = [] {
        auto* l = new IoLoop();
        l->start();
        return l;
    }();
    return *loop;
}

struct Device {
    explicit Device(ApduTransport& transport) : db(77), app(Loop(), transport, db, log) {
        for (uint32_t type = 0; type <= 5; ++type)
            for (uint32_t i = 1; i <= 3; ++i)
                db.create(type, i, "obj " + std::to_string(type) + "." + std::to_string(i));
        db.device().set(prop::kApduSegmentTimeout, Value::Unsigned(50));
    }
    ~Device() { app.stop(); }
    ObjectDatabase db;
    StackLog log;
    ApplicationLayer app;
};

inline BacnetAddress Sender(uint8_t which) {
    BacnetAddress a;
    a.port = 0;
    a.macLen = 6;
    a.mac = {127, 0, 0, static_cast<uint8_t>(2 + which % 3), 0xBA, 0xC0};
    if (which & 0x80) { // behind a router
        a.net = 5;
        a.macLen = 1;
        a.mac = {which};
    }
    return a;
}

} // namespace stavik::fuzz
