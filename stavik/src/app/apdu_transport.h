// What the application layer needs from below: send an APDU to an address
// and know the largest APDU the path carries.  The network layer provides it
// in the running stack; tests provide their own.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "net/network_layer.h"

namespace stavik {

class ApduTransport {
public:
    virtual ~ApduTransport() = default;
    virtual bool send(const BacnetAddress& to, std::span<const uint8_t> apdu, bool expectingReply) = 0;
    virtual size_t maxApdu(const BacnetAddress& to) const = 0;
};

class NetworkTransport : public ApduTransport {
public:
    explicit NetworkTransport(NetworkLayer& net) : net_(net) {}
    bool send(const BacnetAddress& to, std::span<const uint8_t> apdu, bool expectingReply) override {
        return net_.sendApdu(to, apdu, expectingReply);
    }
    size_t maxApdu(const BacnetAddress& to) const override { return net_.maxApdu(to); }

private:
    NetworkLayer& net_;
};

struct AddressHash {
    size_t operator()(const BacnetAddress& a) const {
        size_t h = static_cast<size_t>(a.port) * 1000003u ^ a.net;
        for (uint8_t i = 0; i < a.macLen && i < a.mac.size(); ++i)
            h = h * 131 + a.mac[i];
        return h;
    }
};

// A confirmed transaction is named by its peer and invoke id.
struct TransactionKey {
    BacnetAddress peer;
    uint8_t invokeId = 0;
    bool operator==(const TransactionKey&) const = default;
};

struct TransactionKeyHash {
    size_t operator()(const TransactionKey& k) const { return AddressHash{}(k.peer) * 257 + k.invokeId; }
};

} // namespace stavik
