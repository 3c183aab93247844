// A BACnet/IP port without sockets: datagrams are fed in by hand and sent
// ones go to a callback.  For fuzz targets and tests of the layers above.
#pragma once

#include <array>
#include <functional>

#include "net/bip_node.h"
#include "net/datalink.h"

namespace stavik::net {

// Joins a BipNode to the Datalink interface with callbacks in place of a socket. Datagrams given
// to feed() go through the node, which hands NPDUs back through deliverNpdu() to the receiver;
// send() takes the opposite way, and what the node emits reaches the sink through sendDatagram().
// Either callback may be unset, and its traffic is then dropped.
class OfflineBipPort final : public Datalink, private BipNode::Output {
public:
    using Sink = std::function<void(const BipAddress& to, std::span<const uint8_t> datagram)>;

    // node_ keeps its config, so the MAC is derived from node_.config() in the body; the parameter
    // has been moved from by then.
    explicit OfflineBipPort(BipNodeConfig config, Sink sink = {})
        : sink_(std::move(sink)), node_(std::move(config), static_cast<BipNode::Output&>(*this)) {
        toMac(node_.config().self, mac_.data());
    }

    // One received datagram, as the socket would hand it over.
    void feed(SteadyTime now, const BipAddress& from, std::span<const uint8_t> datagram) {
        node_.handleDatagram(now, from, datagram);
    }
    BipNode& node() { return node_; }

    void setReceiver(Receiver receiver) override { receiver_ = std::move(receiver); }
    // An empty MAC is passed on as a null address and 6 octets as a BipAddress; any other length
    // is refused before the node sees it.
    bool send(std::span<const uint8_t> destinationMac, std::span<const uint8_t> npdu) override {
        if (destinationMac.empty())
            return node_.sendNpdu(nullptr, npdu);
        if (destinationMac.size() != 6)
            return false;
        const BipAddress to = fromMac(destinationMac.data());
        return node_.sendNpdu(&to, npdu);
    }
    size_t maxApdu() const override { return 1476; }
    std::span<const uint8_t> localMac() const override { return mac_; }
    std::string name() const override { return "offline BACnet/IP " + toString(node_.config().self); }
    void close() override {}

private:
    void sendDatagram(const BipAddress& to, std::span<const uint8_t> datagram) override {
        if (sink_)
            sink_(to, datagram);
    }
    void deliverNpdu(const BipAddress& from, std::span<const uint8_t> npdu, bool broadcast) override {
        if (!receiver_)
            return;
        // The MAC lives on this stack frame, so a receiver that needs it after returning must copy
        // it.
        uint8_t mac[6];
        toMac(from, mac);
        receiver_(std::span<const uint8_t>(mac, 6), npdu, broadcast);
    }
    void note(const std::string&) override {}

    Sink sink_;
    BipNode node_;
    std::array<uint8_t, 6> mac_{};
    Receiver receiver_;
};

} // namespace stavik::net
