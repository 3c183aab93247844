/*
 * Carries out the BVLC functions of one port: NPDUs go up through Output, broadcasts are also
 * relayed to peer BBMDs and registered foreign devices, and table requests are answered. The owner
 * feeds in received datagrams, outgoing NPDUs and, through tick, the time that drives expiry and
 * registration. Frames are encoded into the single buffer tx_, so each must be handed to Output
 * before the next is encoded, and Output must use or copy the bytes during the call.
 */
#include "net/bip_node.h"

namespace stavik::net {

BipNode::BipNode(BipNodeConfig config, Output& out)
    : config_(std::move(config)), out_(out), fdt_(config_.maxForeignDevices) {}

std::chrono::milliseconds BipNode::renewalInterval() const {
    // well inside the TTL; the BBMD adds its grace period on top
    return std::max(std::chrono::milliseconds(500), std::chrono::milliseconds(config_.foreignTtl * 1000 / 2));
}

void BipNode::send(const BipAddress& to, size_t length) {
    // The encoders report a frame that does not fit as length 0.
    if (length == 0) {
        out_.note("frame too large to send to " + toString(to));
        return;
    }
    out_.sendDatagram(to, std::span<const uint8_t>(tx_.data(), length));
}

void BipNode::reply(const BipAddress& to, uint16_t code) { send(to, encodeResult(tx_, code)); }

const BdtEntry* BipNode::bdtPeer(const BipAddress& a) const {
    for (const auto& e : config_.bdtPeers)
        if (e.address == a)
            return &e;
    return nullptr;
}

// Encodes once and sends the same bytes to each destination, with origin inside so that receivers
// know the real sender. Foreign devices get the frame whatever toLocal and toPeers say, except the
// one in skip, which sent it.
void BipNode::forwardBroadcast(const BipAddress& origin, std::span<const uint8_t> npdu, const BipAddress* skip,
                               bool toLocal, bool toPeers) {
    const size_t length = encodeForwardedNpdu(tx_, origin, npdu);
    if (length == 0) {
        out_.note("NPDU too large to forward from " + toString(origin));
        return;
    }
    const std::span<const uint8_t> frame(tx_.data(), length);
    if (toLocal)
        out_.sendDatagram(config_.broadcast, frame);
    if (toPeers) {
        for (const auto& peer : config_.bdtPeers) {
            // the mask turns a peer's address into its directed broadcast (all ones: the peer itself)
            BipAddress to{peer.address.ip | ~peer.mask, peer.address.port};
            out_.sendDatagram(to, frame);
        }
    }
    fdt_.forEach([&](const BipAddress& fd) {
        if (!skip || fd != *skip)
            out_.sendDatagram(fd, frame);
    });
}

void BipNode::handleDatagram(SteadyTime now, const BipAddress& from, std::span<const uint8_t> datagram) {
    BvlcError error;
    const auto frame = decodeBvlc(datagram, &error);
    if (!frame) {
        out_.note("dropped datagram from " + toString(from) + ": " + toString(error));
        return;
    }
    switch (static_cast<BvlcFunction>(frame->function)) {
    case BvlcFunction::OriginalUnicastNpdu:
        out_.deliverNpdu(from, frame->npdu, false);
        break;
    case BvlcFunction::OriginalBroadcastNpdu:
        // The local subnet heard the original broadcast, so it is not repeated there.
        if (isBbmd())
            forwardBroadcast(from, frame->npdu, nullptr, false, true);
        out_.deliverNpdu(from, frame->npdu, true);
        break;
    case BvlcFunction::ForwardedNpdu: {
        if (frame->originalSource == config_.self)
            break; // our own broadcast coming back
        if (isBbmd()) {
            // A peer with an all-ones mask sent to this node alone, so the local subnet still
            // needs the broadcast; with any other mask it came as a directed broadcast that the
            // subnet heard. Foreign devices get it both ways. It is not passed on to other peers,
            // which would make broadcasts circulate between BBMDs.
            const BdtEntry* peer = bdtPeer(from);
            if (peer) // a peer that sent to us directly expects us to broadcast it here
                forwardBroadcast(frame->originalSource, frame->npdu, nullptr, peer->mask == 0xFFFFFFFF, false);
        }
        out_.deliverNpdu(frame->originalSource, frame->npdu, true);
        break;
    }
    case BvlcFunction::DistributeBroadcastToNetwork:
        // Only a registered sender may have broadcasts distributed. The lookup ignores deadlines,
        // so it relies on tick to remove expired entries.
        if (!isBbmd() || !fdt_.contains(from)) {
            reply(from, kDistributeBroadcastNak);
            break;
        }
        // The sender reached this node by unicast, so the local subnet has to be served as well as
        // the peers.
        forwardBroadcast(from, frame->npdu, &from, true, true);
        out_.deliverNpdu(from, frame->npdu, true);
        break;
    case BvlcFunction::RegisterForeignDevice:
        if (config_.maxForeignDevices == 0 || !fdt_.registerDevice(from, frame->ttl, now)) {
            reply(from, kRegisterForeignDeviceNak);
            break;
        }
        reply(from, kResultSuccess);
        break;
    case BvlcFunction::DeleteFdtEntry:
        reply(from, config_.maxForeignDevices > 0 && fdt_.remove(frame->deleteAddress) ? kResultSuccess
                                                                                        : kDeleteFdtEntryNak);
        break;
    case BvlcFunction::ReadFdt:
        if (config_.maxForeignDevices == 0) {
            reply(from, kReadFdtNak);
            break;
        }
        // The snapshot lists expired entries with 0 seconds left, so they are removed first.
        fdt_.purge(now);
        send(from, encodeFdtAck(tx_, fdt_.snapshot(now)));
        break;
    case BvlcFunction::ReadBdt: {
        if (!isBbmd()) {
            reply(from, kReadBdtNak);
            break;
        }
        std::vector<BdtEntry> table;
        // bdtPeers leaves this node out, so its own entry is put in front. A node that serves
        // foreign devices but has no peers answers with an empty table.
        if (!config_.bdtPeers.empty()) {
            table.push_back({config_.self, 0xFFFFFFFF});
            table.insert(table.end(), config_.bdtPeers.begin(), config_.bdtPeers.end());
        }
        send(from, encodeBdt(tx_, BvlcFunction::ReadBdtAck, table));
        break;
    }
    case BvlcFunction::WriteBdt:
        reply(from, kWriteBdtNak); // the table is configured locally only
        break;
    case BvlcFunction::Result:
        // Results from other senders are ignored. The two flags limit the registration notes to
        // changes, so regular renewals do not fill the trace. A refusal leaves nextRegistration_
        // alone, and the next attempt comes at its planned time.
        if (config_.bbmd && from == *config_.bbmd) {
            if (frame->resultCode == kResultSuccess) {
                if (!registered_)
                    out_.note("registered as foreign device with " + toString(from));
                registered_ = true;
                registrationRefusedNoted_ = false;
            } else if (frame->resultCode == kRegisterForeignDeviceNak) {
                if (!registrationRefusedNoted_)
                    out_.note("foreign device registration refused by " + toString(from));
                registrationRefusedNoted_ = true;
                registered_ = false;
            } else if (frame->resultCode == kDistributeBroadcastNak) {
                out_.note("broadcast refused by BBMD " + toString(from));
                registered_ = false;
            }
        }
        break;
    default:
        break; // acks to requests we never make, Secure-BVLL
    }
}

void BipNode::handleTruncated(const BipAddress& from, std::span<const uint8_t> head) {
    // The NPDU starts after the four header octets, so at least one octet must follow them.
    if (head.size() > 4 && head[0] == kBvlcType &&
        head[1] == static_cast<uint8_t>(BvlcFunction::OriginalUnicastNpdu)) {
        out_.note("oversized datagram from " + toString(from) + ": only its header is read");
        out_.deliverTruncatedNpdu(from, head.subspan(4));
        return;
    }
    out_.note("dropped oversized datagram from " + toString(from));
}

// A broadcast goes to the BBMD for distribution when this port is a foreign device, otherwise to
// the local broadcast address. False means the NPDU did not fit into a frame.
bool BipNode::sendNpdu(const BipAddress* to, std::span<const uint8_t> npdu) {
    if (to) {
        const size_t length = encodeNpduFrame(tx_, BvlcFunction::OriginalUnicastNpdu, npdu);
        send(*to, length);
        return length != 0;
    }
    if (config_.bbmd) {
        const size_t length = encodeNpduFrame(tx_, BvlcFunction::DistributeBroadcastToNetwork, npdu);
        send(*config_.bbmd, length);
        if (length == 0)
            return false;
    } else {
        const size_t length = encodeNpduFrame(tx_, BvlcFunction::OriginalBroadcastNpdu, npdu);
        send(config_.broadcast, length);
        if (length == 0)
            return false;
    }
    // The local side was served above; peers and foreign devices still need their forwarded copy.
    if (isBbmd())
        forwardBroadcast(config_.self, npdu, nullptr, false, true);
    return true;
}

// Needs config_.bbmd to be set, which tick checks. The next time is fixed without waiting for an
// answer, so a lost request is simply repeated one interval later.
void BipNode::sendRegistration(SteadyTime now) {
    send(*config_.bbmd, encodeRegisterForeignDevice(tx_, config_.foreignTtl));
    ++registrationsSent_;
    nextRegistration_ = now + renewalInterval();
}

void BipNode::tick(SteadyTime now) {
    fdt_.purge(now);
    // An empty nextRegistration_ means none was sent yet, so the first tick registers at once.
    if (config_.bbmd && (!nextRegistration_ || now >= *nextRegistration_))
        sendRegistration(now);
}

} // namespace stavik::net
