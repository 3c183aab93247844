// Remote networks learned from traffic: network number -> port and next router.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace stavik::net {

struct Route {
    int port = -1;
    uint8_t routerLen = 0;
    std::array<uint8_t, 7> router{};
};

class RouteTable {
public:
    static constexpr size_t kMaxRoutes = 4096; // bounds what hostile traffic can make us keep

    // Adds or updates; false when it is new and the table is full.
    bool learn(uint16_t network, int port, std::span<const uint8_t> router);
    void forget(uint16_t network) { routes_.erase(network); }
    std::optional<Route> find(uint16_t network) const;
    // Networks reached through ports other than port.
    std::vector<uint16_t> networksNotVia(int port) const;
    size_t size() const { return routes_.size(); }

private:
    std::unordered_map<uint16_t, Route> routes_;
};

} // namespace stavik::net
