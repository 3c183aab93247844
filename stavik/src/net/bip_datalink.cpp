/*
 * Ties the port's UDP sockets to a BipNode, which makes the protocol decisions. A readable socket
 * leads to onReadable, which hands each datagram to the node; the node calls back into
 * sendDatagram for the network and deliverNpdu for the receiver. Sends made while a batch is
 * handled collect in txQueue_ and leave through flushSends, others leave at once. No lock guards
 * the shared buffers and flags, so calls belong on the loop thread.
 */
#include "net/bip_datalink.h"

#include <algorithm>

#include "net/frame_trace.h"

namespace stavik::net {

namespace {
constexpr auto kTickPeriod = std::chrono::milliseconds(250);
constexpr int kMaxBatchesPerWake = 4; // then other ports and timers get their turn
} // namespace

BipDatalink::BipDatalink(IoLoop& loop, int portIndex, const TraceFn* trace)
    : loop_(loop), portIndex_(portIndex), trace_(trace), rxBuffers_(UdpSocket::kMaxBatch * kSlot),
      rxSlots_(UdpSocket::kMaxBatch), txBuffers_(UdpSocket::kMaxBatch * kSlot) {
    txQueue_.reserve(UdpSocket::kMaxBatch);
}

std::unique_ptr<BipDatalink> BipDatalink::open(IoLoop& loop, int portIndex, const BipPortConfig& config,
                                               std::vector<BdtEntry> bdtPeers, const TraceFn* trace,
                                               std::string& error) {
    std::unique_ptr<BipDatalink> link(new BipDatalink(loop, portIndex, trace));
    BipNodeConfig node;
    node.maxForeignDevices = config.maxForeignDevices;
    node.bdtPeers = std::move(bdtPeers);
    node.bbmd = config.bbmd;
    node.foreignTtl = config.foreignTtl;
    if (config.ipAddress) {
        const uint32_t ip = *config.ipAddress;
        uint32_t mask = 0xFFFFFFFF;
        if (config.subnetMask) {
            mask = *config.subnetMask;
        } else if (const auto itf = findInterface(ip)) {
            mask = itf->mask;
        }
        if (!link->unicast_.open(ip, config.udpPort, false, error))
            return nullptr;
        // Read back after binding, because UDP port 0 lets the system choose; the broadcast socket
        // must use the same port.
        node.self = link->unicast_.localAddress();
        node.broadcast = {ip | ~mask, node.self.port};
        // broadcasts reach only sockets bound to the broadcast address (or to all interfaces)
        if (node.broadcast.ip != ip && !link->broadcast_.open(node.broadcast.ip, node.self.port, true, error)) {
            error = "broadcast " + error; // e.g. a SUBNETMASK that does not fit the interface
            return nullptr;
        }
    } else {
        if (!link->unicast_.open(0, config.udpPort, false, error))
            return nullptr;
        const uint16_t port = link->unicast_.localAddress().port;
        node.self = {primaryAddress(), port};
        const uint32_t ip = node.self.ip;
        node.broadcast = {config.subnetMask ? (ip | ~*config.subnetMask) : 0xFFFFFFFF, port};
        // Bound to all interfaces, our own broadcast may come back with any local address as its
        // sender, so isSelf needs the whole list.
        link->localAddresses_ = localAddresses();
    }
    toMac(node.self, link->mac_.data());
    // The node keeps a reference to the link as its Output, so the link must stay at one address;
    // it lives on the heap for that. The node must exist before the sockets are watched, since the
    // callbacks use it unchecked.
    link->node_ = std::make_unique<BipNode>(std::move(node), static_cast<BipNode::Output&>(*link));

    BipDatalink* self = link.get();
    loop.watchReadable(self->unicast_.fd(), [self] { self->onReadable(self->unicast_); });
    if (self->broadcast_.fd() >= 0)
        loop.watchReadable(self->broadcast_.fd(), [self] { self->onReadable(self->broadcast_); });
    // A first tick at once sends a foreign device registration without waiting for the first timer
    // period.
    self->node_->tick(std::chrono::steady_clock::now());
    self->tickTimer_ = loop.runEvery(kTickPeriod, [self] { self->node_->tick(std::chrono::steady_clock::now()); });
    return link;
}

BipDatalink::~BipDatalink() { close(); }

// The loop's callbacks hold a raw pointer to this object, so timer and watches must go before it
// does. Each descriptor is unwatched while it is still open. The destructor calls this again after
// an explicit close; the zeroed id keeps the timer from being cancelled twice.
void BipDatalink::close() {
    if (tickTimer_)
        loop_.cancel(tickTimer_);
    tickTimer_ = 0;
    for (UdpSocket* s : {&unicast_, &broadcast_}) {
        if (s->fd() >= 0)
            loop_.unwatch(s->fd());
        s->close();
    }
}

std::string BipDatalink::name() const { return "BACnet/IP " + toString(node_->config().self); }

bool BipDatalink::isSelf(const BipAddress& from) const {
    const BipAddress& self = node_->config().self;
    if (from == self)
        return true;
    // Another UDP port on the same host is a different station, so the port must match too. With
    // one bound address the list is empty and only the exact match above counts.
    return from.port == self.port &&
           std::find(localAddresses_.begin(), localAddresses_.end(), from.ip) != localAddresses_.end();
}

void BipDatalink::onReadable(const UdpSocket& socket) {
    batching_ = true;
    for (int round = 0; round < kMaxBatchesPerWake; ++round) {
        if (socket.fd() < 0)
            break; // closed by a handler
        const size_t n = socket.receiveMany(rxBuffers_, kSlot, rxSlots_);
        const auto now = std::chrono::steady_clock::now(); // one reading serves the batch
        // The descriptor is checked before each datagram because a receiver called through the
        // node may close the port in mid-batch.
        for (size_t i = 0; i < n && socket.fd() >= 0; ++i) {
            const auto& slot = rxSlots_[i];
            if (isSelf(slot.from))
                continue;
            const std::span<const uint8_t> datagram(rxBuffers_.data() + i * kSlot, slot.length);
            if (trace_ && *trace_)
                (*trace_)(bipTraceLine(true, portIndex_, slot.from, datagram));
            if (slot.truncated)
                node_->handleTruncated(slot.from, datagram);
            else
                node_->handleDatagram(now, slot.from, datagram);
        }
        // A batch that is not full means the socket had no more waiting; a full one is followed by
        // another read, up to the round limit.
        if (n < rxSlots_.size())
            break;
    }
    batching_ = false;
    flushSends();
}

void BipDatalink::flushSends() {
    if (txQueue_.empty())
        return;
    // sendMany may switch segmentation off, so the state is compared before and after; the note
    // appears only on that change.
    const bool segmented = unicast_.segmentation();
    const size_t sent = unicast_.fd() >= 0 ? unicast_.sendMany(txQueue_) : 0;
    if (segmented && !unicast_.segmentation())
        note("UDP segmentation offload refused; sending datagrams one by one");
    // What was not sent is counted and dropped, not retried. On a closed socket sent is 0, so the
    // whole queue counts.
    if (sent < txQueue_.size())
        note(std::to_string(txQueue_.size() - sent) + " datagrams not sent");
    txQueue_.clear();
}

// An empty MAC means broadcast; otherwise it must be the 6 octets of IP address and port. True
// says only that the NPDU fitted into a frame: a failed socket send shows up in the trace, not
// here.
bool BipDatalink::send(std::span<const uint8_t> destinationMac, std::span<const uint8_t> npdu) {
    if (destinationMac.empty())
        return node_->sendNpdu(nullptr, npdu);
    if (destinationMac.size() != 6)
        return false;
    const BipAddress to = fromMac(destinationMac.data());
    return node_->sendNpdu(&to, npdu);
}

void BipDatalink::sendDatagram(const BipAddress& to, std::span<const uint8_t> datagram) {
    if (trace_ && *trace_)
        (*trace_)(bipTraceLine(false, portIndex_, to, datagram));
    if (batching_ && datagram.size() <= kSlot) {
        if (txQueue_.size() == UdpSocket::kMaxBatch)
            flushSends();
        // Queue index and slot index go together: with two datagrams queued the next is copied to
        // offset 2 * 2048 = 4096. The copy is needed because the node encodes its next frame into
        // the same buffer before the queue is flushed.
        uint8_t* slot = txBuffers_.data() + txQueue_.size() * kSlot;
        std::copy(datagram.begin(), datagram.end(), slot);
        txQueue_.push_back({to, std::span<const uint8_t>(slot, datagram.size())});
        return;
    }
    if (!unicast_.sendTo(to, datagram))
        note("send to " + toString(to) + " failed");
}

namespace {
void DeliverFrom(const Datalink::Receiver& receiver, const BipAddress& from, std::span<const uint8_t> npdu,
                 bool broadcast) {
    if (!receiver)
        return;
    uint8_t mac[6];
    toMac(from, mac);
    // The MAC lives on this stack frame, so a receiver must copy it if it needs it after
    // returning.
    receiver(std::span<const uint8_t>(mac, 6), npdu, broadcast);
}
} // namespace

void BipDatalink::deliverNpdu(const BipAddress& from, std::span<const uint8_t> npdu, bool broadcast) {
    DeliverFrom(receiver_, from, npdu, broadcast);
}

void BipDatalink::deliverTruncatedNpdu(const BipAddress& from, std::span<const uint8_t> head) {
    DeliverFrom(truncatedReceiver_, from, head, false);
}

void BipDatalink::note(const std::string& line) {
    if (trace_ && *trace_)
        (*trace_)("port " + std::to_string(portIndex_) + ": " + line);
}

} // namespace stavik::net
