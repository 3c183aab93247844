/*
 * Keeps one route per remote network; learning a known network again overwrites its port and
 * router, even when the table is full.
 */
#include "net/route_table.h"

#include <algorithm>

namespace stavik::net {

bool RouteTable::learn(uint16_t network, int port, std::span<const uint8_t> router) {
    // Route::router holds 7 octets, so this check keeps the copy below within it.
    if (router.size() > 7)
        return false;
    auto it = routes_.find(network);
    if (it == routes_.end()) {
        if (routes_.size() >= kMaxRoutes)
            return false;
        it = routes_.emplace(network, Route{}).first;
    }
    Route& r = it->second;
    r.port = port;
    // Only the first routerLen octets count; a shorter address leaves the tail of a longer earlier
    // one behind.
    r.routerLen = static_cast<uint8_t>(router.size());
    std::copy(router.begin(), router.end(), r.router.begin());
    return true;
}

std::optional<Route> RouteTable::find(uint16_t network) const {
    const auto it = routes_.find(network);
    if (it == routes_.end())
        return std::nullopt;
    return it->second;
}

std::vector<uint16_t> RouteTable::networksNotVia(int port) const {
    std::vector<uint16_t> out;
    for (const auto& [net, r] : routes_)
        if (r.port != port)
            out.push_back(net);
    // The hash map has no defined order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace stavik::net
