/*
 * Decides whether an NPDU arriving on one port is for this station, for another port or for a
 * router further on, and sends the APDUs of the local application. receive decodes and learns
 * routes, then hands over to deliverLocally, forward or reject; deliverLocally separates network
 * messages from APDUs. The routes learned there and from I-Am-Router messages also steer sendApdu
 * and maxApdu. Sending ends in sendNpdu, which encodes into one shared buffer, so calls must not
 * overlap. Ports are indexes into ports_, and an empty MAC means a broadcast.
 */
#include "net/network_router.h"

#include <algorithm>

#include "net/byte_io.h"

namespace stavik::net {

namespace {
// Builds an NPCI address from a network and a MAC. A MAC longer than kMaxMacLen is cut to fit the
// array, and an empty one gives length 0, a broadcast on that network.
NpciAddress npciOf(uint16_t net, std::span<const uint8_t> mac) {
    NpciAddress a;
    a.net = net;
    a.len = static_cast<uint8_t>(std::min<size_t>(mac.size(), kMaxMacLen));
    std::copy_n(mac.begin(), a.len, a.mac.begin());
    return a;
}
std::span<const uint8_t> macOf(const NpciAddress& a) { return {a.mac.data(), a.len}; }
} // namespace

NetworkRouter::NetworkRouter(std::vector<RouterPort> ports, const Trace* trace)
    : ports_(std::move(ports)), trace_(trace) {}

void NetworkRouter::note(const std::string& line) const {
    // Two checks: the pointer may be null, and the function it points to may be unset, since the
    // owner can change it at any time.
    if (trace_ && *trace_)
        (*trace_)(line);
}

// Finds the port attached directly to a network, or -1. Routes learned from other routers are not
// considered, so callers look in routes_ separately.
int NetworkRouter::portOfNetwork(uint16_t network) const {
    for (size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i].network == network)
            return static_cast<int>(i);
    return -1;
}

bool NetworkRouter::isOwnMac(int port, const NpciAddress& a) const {
    const auto own = ports_[port].link->localMac();
    // The lengths are compared first, so a broadcast address of length 0 does not match a station
    // that has a MAC.
    return a.len == own.size() && std::equal(own.begin(), own.end(), a.mac.begin());
}

// Encodes and sends on one port. False means a bad port index, an NPDU that could not be encoded
// (length 0) or a refusal by the link; in the first two cases nothing reaches the link.
bool NetworkRouter::sendNpdu(int port, std::span<const uint8_t> mac, const Npdu& npdu) {
    if (port < 0 || static_cast<size_t>(port) >= ports_.size())
        return false;
    const size_t length = encodeNpdu(tx_, npdu);
    if (length == 0)
        return false;
    return ports_[port].link->send(mac, std::span<const uint8_t>(tx_.data(), length));
}

// Entry point for frames from the ports. An NPDU without a destination is local; otherwise the
// destination network selects local delivery, forwarding or a reject.
void NetworkRouter::receive(int port, std::span<const uint8_t> sourceMac, std::span<const uint8_t> bytes,
                            bool broadcast, bool truncated) {
    if (port < 0 || static_cast<size_t>(port) >= ports_.size())
        return;
    NpduError error;
    const auto npdu = decodeNpdu(bytes, &error);
    if (!npdu) {
        note("port " + std::to_string(port) + ": dropped NPDU: " + toString(error));
        return;
    }
    // A cut-off network message would be acted on with part of its data, such as half a network
    // list, so it is dropped. A cut-off APDU goes on with its flag set.
    if (truncated && npdu->networkMessage) {
        note("port " + std::to_string(port) + ": dropped network message cut off at " +
             std::to_string(bytes.size()) + " octets");
        return;
    }
    // Holds a pointer to the local npdu, so it must not be kept beyond this call.
    const Incoming in{port, sourceMac, broadcast, &*npdu, truncated};
    // A source network that is not one of ours lies behind the station that sent the frame, so
    // that station's MAC is the next hop for replies. Directly attached networks are excluded, so
    // a frame cannot replace them with a route.
    if (npdu->hasSource && portOfNetwork(npdu->source.net) < 0 && isRouter())
        routes_.learn(npdu->source.net, port, sourceMac);

    if (!npdu->hasDestination) {
        deliverLocally(in);
        return;
    }
    const uint16_t dnet = npdu->destination.net;
    if (dnet == kGlobalNetwork) {
        deliverLocally(in);
        // forward lowers the hop count by one, so a count of 1 would leave as 0. Such a message
        // ends here, which stops broadcasts from circling in a loop of routers.
        if (isRouter() && npdu->hopCount > 1 && !truncated)
            for (size_t q = 0; q < ports_.size(); ++q)
                if (static_cast<int>(q) != port)
                    forward(in, static_cast<int>(q), {}, true);
        return;
    }
    const int direct = portOfNetwork(dnet);
    if (direct == port || (!isRouter() && direct < 0)) {
        // for our own network, or not ours to route
        if (direct == port && (npdu->destination.len == 0 || isOwnMac(port, npdu->destination)))
            deliverLocally(in);
        return;
    }
    if (direct >= 0) {
        // the last hop: the station is on one of our other ports
        const bool toUs = isOwnMac(direct, npdu->destination);
        // A broadcast on the other network concerns our station there as well, so it is both
        // delivered and forwarded. A message to our own MAC is delivered only.
        if (npdu->destination.len == 0 || toUs)
            deliverLocally(in);
        // The last hop drops the destination and with it the hop count, so a count of 1 is still
        // enough here, unlike on the way to another router.
        if (!toUs && npdu->hopCount > 0)
            forward(in, direct, macOf(npdu->destination), false);
        return;
    }
    // A route back through the arrival port does not count, since the message would return to the
    // network it came from. It falls through to the reject below.
    if (const auto route = routes_.find(dnet); route && route->port != port) {
        if (npdu->hopCount > 1)
            forward(in, route->port, std::span<const uint8_t>(route->router.data(), route->routerLen), true);
        return;
    }
    reject(in, kRejectUnknownNetwork, dnet);
}

void NetworkRouter::forward(const Incoming& in, int toPort, std::span<const uint8_t> toMac, bool keepDestination) {
    // Works on a copy, so a broadcast sent to several ports starts from the same hop count each
    // time: 255 goes out as 254 on each of them.
    Npdu out = *in.npdu;
    // The first router on the path fills in the source, so that the receiver can answer across
    // networks. A source already present was set by an earlier router and must stay.
    if (!out.hasSource) {
        out.hasSource = true;
        out.source = npciOf(ports_[in.port].network, in.mac);
    }
    out.hasDestination = keepDestination;
    if (keepDestination)
        out.hopCount = static_cast<uint8_t>(out.hopCount - 1);
    // A truncated message is never sent on. It counts as too long, as does a failed send, and the
    // sender is told so.
    if (in.truncated || !sendNpdu(toPort, toMac, out))
        reject(in, kRejectMessageTooLong, in.npdu->destination.net);
}

void NetworkRouter::deliverLocally(const Incoming& in) {
    const Npdu& n = *in.npdu;
    // Comes before the handler check, so network messages are handled even when no APDU handler is
    // set.
    if (n.networkMessage) {
        handleNetworkMessage(in);
        return;
    }
    if (!handler_)
        return;
    ApduIndication ind;
    ind.source.port = in.port;
    // With a source in the NPDU, the frame's MAC belongs to the router that passed it on and goes
    // into router; sendApdu uses it as the next hop of the reply. Without one, the MAC is the peer
    // itself and net stays 0.
    if (n.hasSource) {
        ind.source.net = n.source.net;
        ind.source.macLen = n.source.len;
        ind.source.mac = n.source.mac;
        ind.source.routerLen = static_cast<uint8_t>(std::min<size_t>(in.mac.size(), 7));
        std::copy_n(in.mac.begin(), ind.source.routerLen, ind.source.router.begin());
    } else {
        ind.source.macLen = static_cast<uint8_t>(std::min<size_t>(in.mac.size(), 7));
        std::copy_n(in.mac.begin(), ind.source.macLen, ind.source.mac.begin());
    }
    ind.apdu = n.payload;
    ind.expectingReply = n.expectingReply;
    ind.priority = n.priority;
    ind.truncated = in.truncated;
    // The indication is a local that views the received data, so the handler must copy whatever it
    // wants to keep.
    handler_(ind);
}

// Sends a network message to one MAC on a port. With replyTo set and a source in it, the answer is
// addressed to that source; mac must then be the router it came through.
void NetworkRouter::sendNetworkMessage(int port, std::span<const uint8_t> mac, const Npdu* replyTo,
                                       NetworkMessage type, std::span<const uint8_t> data) {
    Npdu out;
    out.networkMessage = true;
    out.messageType = static_cast<uint8_t>(type);
    out.payload = data;
    if (replyTo && replyTo->hasSource) {
        // back through the router it came from
        out.hasDestination = true;
        out.destination = replyTo->source;
        out.hopCount = 255;
    }
    sendNpdu(port, mac, out);
}

void NetworkRouter::reject(const Incoming& in, uint8_t reason, uint16_t network) {
    note("port " + std::to_string(in.port) + ": reject message to network " + std::to_string(network) +
         " reason " + std::to_string(reason));
    // The reason, then the network with its high octet first: network 300 (0x012C) becomes 0x01,
    // 0x2C.
    const uint8_t data[3] = {reason, static_cast<uint8_t>(network >> 8), static_cast<uint8_t>(network)};
    sendNetworkMessage(in.port, in.mac, in.npdu, NetworkMessage::RejectMessageToNetwork, data);
}

// Lists what this router can reach other than through the given port. Leaving that port's networks
// out keeps stations there from being told to come to us for what is already on their own side.
std::vector<uint16_t> NetworkRouter::networksNotVia(int port) const {
    std::vector<uint16_t> nets;
    for (size_t q = 0; q < ports_.size(); ++q)
        if (static_cast<int>(q) != port)
            nets.push_back(ports_[q].network);
    for (uint16_t n : routes_.networksNotVia(port))
        nets.push_back(n);
    return nets;
}

// Announces the networks on one port, or on every port when port is negative, skipping exceptPort;
// -1 there skips none.
void NetworkRouter::sendIAmRouter(int port, const std::vector<uint16_t>& networks, int exceptPort) {
    if (networks.empty())
        return;
    // as many networks as one NPDU carries
    std::array<uint8_t, 1400> data{};
    ByteWriter w(data);
    for (uint16_t n : networks) {
        // Two octets per network, so the 1400 octets hold 700 networks.
        if (w.size() + 2 > data.size())
            break;
        w.u16(n);
    }
    for (size_t q = 0; q < ports_.size(); ++q) {
        const int p = static_cast<int>(q);
        if ((port >= 0 && p != port) || p == exceptPort)
            continue;
        sendNetworkMessage(p, {}, nullptr, NetworkMessage::IAmRouterToNetwork, w.written());
    }
}

void NetworkRouter::announceRoutes() {
    if (!isRouter())
        return;
    // Each port gets its own list, since what counts as the other side differs from port to port.
    for (size_t p = 0; p < ports_.size(); ++p)
        sendIAmRouter(static_cast<int>(p), networksNotVia(static_cast<int>(p)), -1);
}

// Acts on a network message by type. Types handled by a case return from it; only unlisted ones
// reach the check after the switch.
void NetworkRouter::handleNetworkMessage(const Incoming& in) {
    const Npdu& n = *in.npdu;
    ByteReader r(n.payload);
    switch (static_cast<NetworkMessage>(n.messageType)) {
    case NetworkMessage::WhoIsRouterToNetwork: {
        if (!isRouter())
            return;
        if (r.remaining() >= 2) {
            const uint16_t wanted = r.u16();
            const int direct = portOfNetwork(wanted);
            const auto route = routes_.find(wanted);
            // Answers only if the network lies through a different port from the one asked on. If
            // it lies on the asking side, neither branch applies and nothing is sent.
            if ((direct >= 0 && direct != in.port) || (route && route->port != in.port)) {
                sendIAmRouter(in.port, {wanted}, -1);
            } else if (direct < 0 && !route) {
                // unknown here: ask the other networks, their routers answer to all
                for (size_t q = 0; q < ports_.size(); ++q)
                    if (static_cast<int>(q) != in.port)
                        forward(in, static_cast<int>(q), {}, false);
            }
            return;
        }
        // No network was named, so the answer lists everything reachable through us from that
        // port.
        sendIAmRouter(in.port, networksNotVia(in.port), -1);
        return;
    }
    case NetworkMessage::IAmRouterToNetwork: {
        std::vector<uint16_t> learned;
        while (r.remaining() >= 2) {
            const uint16_t net = r.u16();
            // Network 0 and the global number name no single remote network, and an attached
            // network needs no router, so none of them may enter the table.
            if (net == 0 || net == kGlobalNetwork || portOfNetwork(net) >= 0)
                continue;
            // Looked up before learn, because afterwards the table would hold the network in
            // either case. Only new routes or those from another port are passed on, so repeated
            // announcements do not echo between routers.
            const auto before = routes_.find(net);
            if (routes_.learn(net, in.port, in.mac) && (!before || before->port != in.port))
                learned.push_back(net);
        }
        if (isRouter() && !learned.empty())
            sendIAmRouter(-1, learned, in.port);
        return;
    }
    case NetworkMessage::RejectMessageToNetwork: {
        const uint8_t reason = r.u8();
        const uint16_t net = r.u16();
        // Checked after both reads, so a message that is too short changes no route.
        if (!r.ok())
            return;
        note("port " + std::to_string(in.port) + ": network " + std::to_string(net) + " rejected, reason " +
             std::to_string(reason));
        // Other reasons, such as a message that is too long, do not show that the route is wrong,
        // so it stays.
        if (reason == kRejectUnknownNetwork)
            routes_.forget(net);
        return;
    }
    case NetworkMessage::WhatIsNetworkNumber: {
        if (n.hasSource || n.hasDestination)
            return; // only answered on the local network
        const uint16_t net = ports_[in.port].network;
        const uint8_t data[3] = {static_cast<uint8_t>(net >> 8), static_cast<uint8_t>(net), 1 /* configured */};
        sendNetworkMessage(in.port, {}, nullptr, NetworkMessage::NetworkNumberIs, data);
        return;
    }
    case NetworkMessage::ICouldBeRouterToNetwork:
    case NetworkMessage::RouterBusyToNetwork:
    case NetworkMessage::RouterAvailableToNetwork:
    case NetworkMessage::InitializeRoutingTable:
    case NetworkMessage::InitializeRoutingTableAck:
    case NetworkMessage::EstablishConnectionToNetwork:
    case NetworkMessage::DisconnectConnectionToNetwork:
    case NetworkMessage::NetworkNumberIs:
        return;
    }
    // Types from 0x80 up are vendor-specific and are ignored. Broadcasts get no reject, as
    // otherwise one unknown message could draw an answer from every router that hears it.
    if (n.messageType < 0x80 && !in.broadcast)
        reject(in, kRejectUnknownMessageType, n.hasDestination ? n.destination.net : ports_[in.port].network);
}

// Chooses the path for a local APDU: the global broadcast first, then an attached network, then a
// remote one through a router.
bool NetworkRouter::sendApdu(const BacnetAddress& d, std::span<const uint8_t> apdu, bool expectingReply,
                             uint8_t priority) {
    if (ports_.empty())
        return false;
    Npdu npdu;
    npdu.expectingReply = expectingReply;
    // Priority has two bits in the NPDU, so a value of 5 is sent as 1.
    npdu.priority = priority & 0x03;
    npdu.payload = apdu;
    const std::span<const uint8_t> mac(d.mac.data(), std::min<size_t>(d.macLen, 7));
    const bool validPort = d.port >= 0 && static_cast<size_t>(d.port) < ports_.size();

    if (d.net == kGlobalNetwork) {
        npdu.hasDestination = true;
        npdu.destination = NpciAddress{kGlobalNetwork, 0, {}};
        npdu.hopCount = 255;
        bool ok = true;
        for (size_t p = 0; p < ports_.size(); ++p)
            ok = sendNpdu(static_cast<int>(p), {}, npdu) && ok;
        return ok;
    }
    // Network 0 means the network of the given port. An attached network's number selects its port
    // even if d.port says otherwise, and the NPDU then needs no destination.
    int port = d.net == 0 ? (validPort ? d.port : -1) : portOfNetwork(d.net);
    if (d.net == 0 && port < 0) {
        if (d.macLen != 0)
            return sendNpdu(0, mac, npdu);
        bool ok = true; // a local broadcast with no port given goes out of every port
        for (size_t p = 0; p < ports_.size(); ++p)
            ok = sendNpdu(static_cast<int>(p), {}, npdu) && ok;
        return ok;
    }
    if (port >= 0)
        return sendNpdu(port, mac, npdu);

    // a remote network: through its router
    npdu.hasDestination = true;
    npdu.destination = npciOf(d.net, mac);
    npdu.hopCount = 255;
    // The next hop stored in the address wins over the table, so a reply returns through the
    // router that delivered the request.
    if (d.routerLen > 0 && validPort)
        return sendNpdu(d.port, std::span<const uint8_t>(d.router.data(), std::min<size_t>(d.routerLen, 7)), npdu);
    if (const auto route = routes_.find(d.net))
        return sendNpdu(route->port, std::span<const uint8_t>(route->router.data(), route->routerLen), npdu);
    // no router known: a local broadcast reaches whichever router has the network
    if (validPort)
        return sendNpdu(d.port, {}, npdu);
    bool ok = true;
    for (size_t p = 0; p < ports_.size(); ++p)
        ok = sendNpdu(static_cast<int>(p), {}, npdu) && ok;
    return ok;
}

// Gives the limit of the port the APDU would leave through. With no ports it is 0, and with no
// port determined it is the smallest limit of all ports, which fits whichever one is used.
size_t NetworkRouter::maxApdu(const BacnetAddress& d) const {
    if (ports_.empty())
        return 0;
    // A usable d.port is the starting value and remains in force when a remote network has neither
    // a port nor a route.
    int port = d.port >= 0 && static_cast<size_t>(d.port) < ports_.size() ? d.port : -1;
    if (d.net != 0 && d.net != kGlobalNetwork) {
        if (const int direct = portOfNetwork(d.net); direct >= 0)
            port = direct;
        else if (const auto route = routes_.find(d.net))
            port = route->port;
    }
    if (port >= 0)
        return ports_[port].link->maxApdu();
    size_t smallest = SIZE_MAX;
    for (const auto& p : ports_)
        smallest = std::min(smallest, p.link->maxApdu());
    return smallest;
}

} // namespace stavik::net
