/*
 * Opens the datalinks named by the connect strings, puts one router over them and passes calls on
 * to it. A received frame goes from its link's receiver to the router together with the link's
 * index, and an APDU for this station then reaches the handler. start, stop and the two setters
 * run through loop.invoke, while sendApdu and the query methods read the same state directly on
 * the calling thread. With no router, before start or after stop, they return fixed answers
 * instead.
 */
#include "net/network_layer.h"

#include <set>

#include "net/bip_datalink.h"
#include "net/bip_port_config.h"
#include "net/network_router.h"
#include "net/port_factory.h"

namespace stavik {

using namespace stavik::net;

// The state behind NetworkLayer. It lives on the heap at a fixed address, which the receivers
// (this) and the router (&trace) rely on.
struct NetworkLayer::Impl {
    explicit Impl(IoLoop& l) : loop(l) {}
    IoLoop& loop;
    TraceFn trace;
    ApduHandler handler;
    std::vector<std::unique_ptr<Datalink>> links;
    std::unique_ptr<NetworkRouter> router;

    // Closes every port.  On the loop thread this may run inside one of the
    // ports' own handlers, so the objects are released after it returns.
    void close() {
        for (auto& link : links)
            link->close();
        if (loop.onLoopThread() && (router || !links.empty())) {
            // The moves leave both members empty, so the reset and clear below do nothing in this
            // case. The posted lambda has an empty body; dropping it releases the last reference
            // and with it the objects.
            auto parked = std::make_shared<std::pair<std::unique_ptr<NetworkRouter>, decltype(links)>>(
                std::move(router), std::move(links));
            loop.post([parked] {});
        }
        router.reset();
        links.clear();
    }

    // Opens the port of one connect string; nullptr with ok=true for kinds that open nothing.
    std::unique_ptr<Datalink> openPort(const std::string& s, int index, std::set<uint16_t>& networks,
                                       uint16_t& network, PortStartResult& result) {
        // Records the failure in result and yields the nullptr that openPort returns. The text is
        // cut to 127 characters, so a 200-character error loses its last 73.
        auto fail = [&](std::string text) -> std::unique_ptr<Datalink> {
            result.ok = false;
            if (text.size() > 127)
                text.resize(127);
            result.error = std::move(text);
            if (trace)
                trace("port " + std::to_string(index) + " not started: " + result.error);
            return nullptr;
        };
        std::string error;
        const PortKind kind = portKind(s);
        const bool attaches = kind == PortKind::BacnetIp || kind == PortKind::Mstp || kind == PortKind::Ethernet ||
                              kind == PortKind::Ptp;
        // Looks for a duplicate before anything is opened, so the earlier port keeps the network.
        // A string whose network cannot be parsed is not reported here but goes on to
        // net::openPort.
        if (const auto net = parseNetwork(s, error); attaches && net && networks.count(*net))
            return fail("network " + std::to_string(*net) + " is used by another port");
        // The port number is the count of links opened so far, not the position of the string: if
        // string 0 opens nothing, string 1 becomes port 0.
        auto opened = net::openPort(loop, static_cast<int>(links.size()), s, &trace);
        if (!opened.link)
            return opened.error.empty() ? nullptr : fail(opened.error);
        network = opened.network;
        networks.insert(network);
        if (trace)
            trace("port " + std::to_string(links.size()) + ": " + opened.link->name() + " network " +
                  std::to_string(network));
        return std::move(opened.link);
    }

    bool start(const std::vector<std::string>& strings, std::vector<PortStartResult>& results) {
        close();
        results.assign(strings.size(), PortStartResult{});
        std::set<uint16_t> networks;
        std::vector<RouterPort> ports;
        bool failures = false;
        for (size_t i = 0; i < strings.size(); ++i) {
            uint16_t network = 0;
            auto link = openPort(strings[i], static_cast<int>(i), networks, network, results[i]);
            failures = failures || !results[i].ok;
            if (link) {
                // The router gets a raw pointer and links keeps the ownership. Both lists grow
                // together, so index i means the same port in each.
                ports.push_back({link.get(), network});
                links.push_back(std::move(link));
            }
        }
        // a port that cannot open leaves the others running
        if (failures && links.empty()) {
            close();
            return false;
        }
        // Also reached with no links when nothing failed, for example with an empty list; the
        // router then has no ports and start still returns true.
        router = std::make_unique<NetworkRouter>(std::move(ports), &trace);
        router->setApduHandler(handler);
        for (size_t i = 0; i < links.size(); ++i) {
            // The receivers need the router, so they are set only once it exists. They look it up
            // through this at call time.
            links[i]->setReceiver([this, i](std::span<const uint8_t> mac, std::span<const uint8_t> npdu, bool bc) {
                router->receive(static_cast<int>(i), mac, npdu, bc);
            });
            links[i]->setTruncatedReceiver(
                [this, i](std::span<const uint8_t> mac, std::span<const uint8_t> npdu, bool bc) {
                    router->receive(static_cast<int>(i), mac, npdu, bc, true);
                });
        }
        // Comes last so that the receivers are in place for whatever the announcement brings back.
        router->announceRoutes();
        return true;
    }
};

NetworkLayer::NetworkLayer(IoLoop& loop) : impl_(std::make_unique<Impl>(loop)) {}

// stop goes through the loop, so the loop must outlive this object.
NetworkLayer::~NetworkLayer() { stop(); }

bool NetworkLayer::start(const std::vector<std::string>& connectStrings, std::vector<PortStartResult>& results) {
    bool ok = false;
    // The lambda writes to locals and to the caller's results by reference, which relies on invoke
    // returning only after it has run.
    impl_->loop.invoke([&] { ok = impl_->start(connectStrings, results); });
    return ok;
}

void NetworkLayer::stop() {
    impl_->loop.invoke([&] { impl_->close(); });
}

void NetworkLayer::setApduHandler(ApduHandler handler) {
    impl_->loop.invoke([&] {
        // Kept here as well as in the router, because a later start builds a new router and hands
        // it this copy.
        impl_->handler = std::move(handler);
        if (impl_->router)
            impl_->router->setApduHandler(impl_->handler);
    });
}

bool NetworkLayer::sendApdu(const BacnetAddress& destination, std::span<const uint8_t> apdu, bool expectingReply,
                            uint8_t priority) {
    return impl_->router && impl_->router->sendApdu(destination, apdu, expectingReply, priority);
}

size_t NetworkLayer::maxApdu(const BacnetAddress& destination) const {
    // Without a router there is no path to ask, so the BACnet/IP limit stands in.
    return impl_->router ? impl_->router->maxApdu(destination) : BipDatalink::kMaxApdu;
}

int NetworkLayer::portCount() const { return static_cast<int>(impl_->links.size()); }

uint16_t NetworkLayer::portNetwork(int port) const {
    if (!impl_->router || port < 0 || port >= portCount())
        return 0;
    return impl_->router->networkOf(port);
}

std::vector<uint8_t> NetworkLayer::localMac(int port) const {
    if (port < 0 || port >= portCount())
        return {};
    const auto mac = impl_->links[port]->localMac();
    return {mac.begin(), mac.end()};
}

void NetworkLayer::setTrace(std::function<void(const std::string& line)> trace) {
    // The router and the ports were given the address of this member, so a new function takes
    // effect without a restart.
    impl_->loop.invoke([&] { impl_->trace = std::move(trace); });
}

} // namespace stavik
