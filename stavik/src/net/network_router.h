// The network layer over a set of datalinks: NPDU addressing, delivery to
// the application, routing between the ports' networks and the network
// layer messages.  No sockets of its own; runs on the I/O loop thread.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "net/datalink.h"
#include "net/network_layer.h"
#include "net/npdu_codec.h"
#include "net/route_table.h"

namespace stavik::net {

struct RouterPort {
    Datalink* link = nullptr;
    uint16_t network = 0;
};

class NetworkRouter {
public:
    using ApduHandler = NetworkLayer::ApduHandler;
    using Trace = std::function<void(const std::string&)>;

    // trace may be null; it is read on every use.
    NetworkRouter(std::vector<RouterPort> ports, const Trace* trace);

    void setApduHandler(ApduHandler handler) { handler_ = std::move(handler); }
    // An NPDU from a port's datalink; truncated: only its first octets, which
    // are delivered as such and never forwarded.
    void receive(int port, std::span<const uint8_t> sourceMac, std::span<const uint8_t> npdu, bool broadcast,
                 bool truncated = false);
    bool sendApdu(const BacnetAddress& destination, std::span<const uint8_t> apdu, bool expectingReply,
                  uint8_t priority);
    size_t maxApdu(const BacnetAddress& destination) const;
    // With several ports: I-Am-Router-To-Network on each (sent at start).
    void announceRoutes();

    bool isRouter() const { return ports_.size() > 1; }
    const RouteTable& routes() const { return routes_; }
    int portOfNetwork(uint16_t network) const;
    uint16_t networkOf(int port) const { return ports_.at(static_cast<size_t>(port)).network; }

private:
    struct Incoming {
        int port;
        std::span<const uint8_t> mac;
        bool broadcast;
        const Npdu* npdu;
        bool truncated;
    };
    void deliverLocally(const Incoming& in);
    void handleNetworkMessage(const Incoming& in);
    void forward(const Incoming& in, int toPort, std::span<const uint8_t> toMac, bool keepDestination);
    void reject(const Incoming& in, uint8_t reason, uint16_t network);
    void sendNetworkMessage(int port, std::span<const uint8_t> mac, const Npdu* replyTo, NetworkMessage type,
                            std::span<const uint8_t> data);
    void sendIAmRouter(int port, const std::vector<uint16_t>& networks, int exceptPort);
    std::vector<uint16_t> networksNotVia(int port) const;
    bool sendNpdu(int port, std::span<const uint8_t> mac, const Npdu& npdu);
    void note(const std::string& line) const;
    bool isOwnMac(int port, const NpciAddress& a) const;

    std::vector<RouterPort> ports_;
    const Trace* trace_;
    RouteTable routes_;
    ApduHandler handler_;
    std::array<uint8_t, 2048> tx_{};
};

} // namespace stavik::net
