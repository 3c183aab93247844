// A port's datalink (BACnet/IP now; MS/TP, Ethernet and PTP plug in here).
// Runs on the I/O loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace stavik::net {

class Datalink {
public:
    // sourceMac: the sender's station address; broadcast: it came as a broadcast.
    using Receiver = std::function<void(std::span<const uint8_t> sourceMac, std::span<const uint8_t> npdu,
                                        bool broadcast)>;
    virtual ~Datalink() = default;
    virtual void setReceiver(Receiver receiver) = 0;
    // Frames longer than the receive buffer, with only their first octets in
    // npdu.  Datalinks whose buffer holds any frame they can receive never call it.
    virtual void setTruncatedReceiver(Receiver) {}
    // Sends an NPDU to a station; an empty destination is a local broadcast.
    virtual bool send(std::span<const uint8_t> destinationMac, std::span<const uint8_t> npdu) = 0;
    // Largest APDU this datalink carries.
    virtual size_t maxApdu() const = 0;
    // This station's own address on the link.
    virtual std::span<const uint8_t> localMac() const = 0;
    virtual std::string name() const = 0;
    // Releases the link's handles; afterwards it sends and receives nothing.
    virtual void close() = 0;
};

} // namespace stavik::net
