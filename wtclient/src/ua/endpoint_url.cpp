#include "ua/endpoint_url.h"

#include <charconv>

namespace wt::ua {

std::optional<EndpointUrl> ParseEndpointUrl(std::string_view url) {
    constexpr std::string_view scheme = "opc.tcp://";
    if (url.size() < scheme.size())
        return std::nullopt;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return std::nullopt;
    url.remove_prefix(scheme.size());
    EndpointUrl out;
    // Without a slash, find gives npos, so the authority is all that remains and the path stays
    // empty.
    size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    if (slash != std::string_view::npos)
        out.path = std::string(url.substr(slash));
    std::string_view portText;
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        out.host = std::string(authority.substr(1, close - 1));
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return std::nullopt;
            portText = rest.substr(1);
        }
    } else {
        size_t colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = authority.substr(colon + 1);
    }
    if (out.host.empty())
        return std::nullopt;
    // The ends_with test catches "host:", whose empty port text then fails to parse; with no colon
    // at all the default port stays.
    if (!portText.empty() || authority.ends_with(':')) {
        unsigned port = 0;
        auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (ec != std::errc() || p != portText.data() + portText.size() || port == 0 || port > 65535)
            return std::nullopt;
        out.port = static_cast<uint16_t>(port);
    }
    return out;
}

} // namespace wt::ua
