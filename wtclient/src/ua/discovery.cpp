// Server names: endpoint URLs, or names that FindServers reports.
#include <algorithm>

#include "backend.h"
#include "platform/log.h"
#include "ua/client.h"
#include "ua/security_settings.h"
#include "ua/ua_backend.h"

namespace wt {

namespace {
// Set as the request timeout, so it bounds the wait for a reply; the steps of connecting keep the
// connectTimeoutMs default of ClientConfig.
constexpr int kDiscoveryTimeoutMs = 3000;
constexpr int32_t kDiscoveryServerType = 3;

std::string DiscoveryUrl(const std::string& machine) {
    std::string host = machine.empty() ? "localhost" : machine;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    return "opc.tcp://" + host + ":4840";
}

// track: see BackendOptions::prepare; a stop ends the request at once.
std::vector<ua::ApplicationDescription> FindServers(const std::string& machine,
                                                    const ua::BackendOptions::Track& track = {}) {
    ua::ClientConfig config;
    config.endpointUrl = DiscoveryUrl(machine);
    config.requestTimeoutMs = kDiscoveryTimeoutMs;
    ua::Client client(config);
    // Tracked before connecting, so that a stop can reach the client during the connect as well.
    // False means that the stop came first, and no connection is tried.
    if (track && !track(&client)) {
        track(nullptr);
        return {};
    }
    std::string err = client.connectChannel();
    auto res = err.empty() ? client.findServers() : ua::Result<std::vector<ua::ApplicationDescription>>{};
    client.close();
    // Tracking ends after close(), which a stop can thus still reach, but before client goes out
    // of scope, as the tracked pointer would dangle.
    if (track && !track(nullptr))
        return {}; // stopped: no failure to report
    if (!err.empty()) {
        LogMessage(LogError, "OPC UA discovery at %s failed: %s", config.endpointUrl.c_str(), err.c_str());
        return {};
    }
    if (!res.ok()) {
        LogMessage(LogError, "OPC UA FindServers at %s failed, status 0x%08X", config.endpointUrl.c_str(),
                   res.status);
        return {};
    }
    std::vector<ua::ApplicationDescription> servers;
    for (auto& s : res.value)
        if (s.applicationType != kDiscoveryServerType)
            servers.push_back(std::move(s));
    return servers;
}

// Tests the scheme only, in any letter case; host and port are not checked. substr stops at the
// end of a shorter string, which then fails the comparison.
bool IsEndpointUrl(const std::string& s) {
    std::string prefix = s.substr(0, 10);
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
    return prefix == "opc.tcp://";
}
} // namespace

std::vector<std::string> DiscoverUaServers(const std::string& machine) {
    std::vector<std::string> names;
    // No track is passed, so this lookup cannot be stopped from outside. A failed lookup is logged
    // and gives an empty list, just like a machine without servers.
    for (const auto& s : FindServers(machine))
        names.push_back(s.applicationName.text.empty() ? s.applicationUri : s.applicationName.text);
    return names;
}

namespace {
// The endpoint URL of a server name; empty when discovery does not know it.
std::string EndpointOf(const std::string& machine, const std::string& server, const ua::BackendOptions::Track& track) {
    // A URL needs no lookup, so no discovery connection is made for it.
    if (IsEndpointUrl(server))
        return server;
    for (const auto& s : FindServers(machine, track)) {
        if (s.applicationName.text != server && s.applicationUri != server)
            continue;
        // Takes the first opc.tcp URL and passes over other schemes; a matching server without one
        // lets the search go on to the next match.
        for (const auto& url : s.discoveryUrls)
            if (IsEndpointUrl(url))
                return url;
    }
    return {};
}
} // namespace

// Returns null when the security settings cannot be loaded. No connection is made here: prepare
// holds copies of its arguments because it runs after this function has returned.
std::unique_ptr<ServerBackend> CreateUaBackend(const std::string& machine, const std::string& server,
                                               std::function<bool(UaCredentials&)> credentials) {
    ua::BackendOptions options;
    if (!ua::LoadSecuritySettings(options.client, server))
        return nullptr;
    options.client.endpointUrl = server; // the name in log lines; prepare finds the URL
    // Each attempt finds the endpoint and reads the credentials again, so
    // that a server started later or a mended password file is picked up.
    options.prepare = [machine, server, credentials](ua::ClientConfig& config,
                                                     const ua::BackendOptions::Track& track) -> std::string {
        // The endpoint comes first, so credentials are not asked for while the server cannot be
        // found. A non-empty return is the reason why the attempt fails.
        config.endpointUrl = EndpointOf(machine, server, track);
        if (config.endpointUrl.empty())
            return "server '" + server + "' not found by discovery on " +
                   (machine.empty() ? std::string("this machine") : machine);
        UaCredentials user;
        if (credentials && !credentials(user))
            return "no usable password for the user (see the log above)";
        config.credentials.userName = user.userName;
        config.credentials.password = user.password;
        return {};
    };
    return ua::MakeUaBackend(options);
}

// Wraps fixed credentials in a function that hands out the same copy on each attempt.
std::unique_ptr<ServerBackend> CreateUaBackend(const std::string& machine, const std::string& server,
                                               const UaCredentials& credentials) {
    return CreateUaBackend(machine, server, [credentials](UaCredentials& out) {
        out = credentials;
        return true;
    });
}

std::unique_ptr<ServerBackend> CreateUaBackend(const std::string& machine, const std::string& server) {
    return CreateUaBackend(machine, server, UaCredentials{});
}

} // namespace wt
