// opc.tcp://host[:port][/path]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wt::ua {

// host is stored without IPv6 brackets; path keeps its leading slash, or is empty.
struct EndpointUrl {
    std::string host;
    uint16_t port = 4840;
    std::string path;
};

std::optional<EndpointUrl> ParseEndpointUrl(std::string_view url);

} // namespace wt::ua
