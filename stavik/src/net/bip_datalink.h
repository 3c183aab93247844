// BACnet/IP datalink: the port's UDP sockets on the I/O loop, driving a BipNode.
//
// With IPADDRESS set, one socket is bound to ip:port and a second one (shared,
// SO_REUSEADDR) to the directed broadcast address ip | ~mask, because Linux
// hands broadcasts only to sockets bound to that address or to all interfaces.
// This works on loopback too: 127.0.0.1 with mask 255.0.0.0 broadcasts to
// 127.255.255.255, and every station bound to 127.x.y.z on the same UDP port
// hears it.  Without IPADDRESS the one socket listens on all interfaces and
// broadcasts go to 255.255.255.255 (or ip | ~SUBNETMASK of the first
// non-loopback address).  Own broadcasts coming back are dropped.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/bip_node.h"
#include "net/bip_port_config.h"
#include "net/datalink.h"
#include "net/io_loop.h"
#include "net/udp_socket.h"

namespace stavik::net {

using TraceFn = std::function<void(const std::string&)>;

class BipDatalink final : public Datalink, private BipNode::Output {
public:
    static constexpr size_t kMaxApdu = 1476;

    // Opens the sockets (loop thread or loop not running); null and error on failure.
    static std::unique_ptr<BipDatalink> open(IoLoop& loop, int portIndex, const BipPortConfig& config,
                                             std::vector<BdtEntry> bdtPeers, const TraceFn* trace,
                                             std::string& error);
    ~BipDatalink() override;

    void setReceiver(Receiver receiver) override { receiver_ = std::move(receiver); }
    void setTruncatedReceiver(Receiver receiver) override { truncatedReceiver_ = std::move(receiver); }
    bool send(std::span<const uint8_t> destinationMac, std::span<const uint8_t> npdu) override;
    size_t maxApdu() const override { return kMaxApdu; }
    std::span<const uint8_t> localMac() const override { return mac_; }
    std::string name() const override;
    void close() override;

    const BipNode& node() const { return *node_; }
    BipAddress address() const { return node_->config().self; }

private:
    BipDatalink(IoLoop& loop, int portIndex, const TraceFn* trace);
    void onReadable(const UdpSocket& socket);
    bool isSelf(const BipAddress& from) const;

    void sendDatagram(const BipAddress& to, std::span<const uint8_t> datagram) override;
    void deliverNpdu(const BipAddress& from, std::span<const uint8_t> npdu, bool broadcast) override;
    void deliverTruncatedNpdu(const BipAddress& from, std::span<const uint8_t> head) override;
    void note(const std::string& line) override;

    IoLoop& loop_;
    int portIndex_;
    const TraceFn* trace_;
    UdpSocket unicast_;
    UdpSocket broadcast_; // only when bound to one address
    std::vector<uint32_t> localAddresses_; // all-interfaces mode: to skip our own broadcasts
    std::unique_ptr<BipNode> node_;
    std::array<uint8_t, 6> mac_{};
    void flushSends();

    // larger than any BACnet/IP frame; a longer datagram is seen cut off
    static constexpr size_t kSlot = 2048;
    static_assert(kSlot > kBvlcMaxFrame);
    std::vector<uint8_t> rxBuffers_;  // kMaxBatch slots
    std::vector<UdpSocket::Received> rxSlots_;
    // sends made while a batch of datagrams is handled go out together
    bool batching_ = false;
    std::vector<uint8_t> txBuffers_;
    std::vector<UdpSocket::Outgoing> txQueue_;
    Receiver receiver_;
    Receiver truncatedReceiver_;
    IoLoop::TimerId tickTimer_ = 0;
};

} // namespace stavik::net
