// Server names: endpoint URLs, or names that FindServers reports.
#include <algorithm>

#include "backend.h"
#include "platform/log.h"
#include "ua/client.h"
#include "ua/security_settings.h"
#include "ua/ua_backend.h"

namespace wt {

namespace {
constexpr int kDiscoveryTimeoutMs = 3000;
constexpr int32_t kDiscoveryServerType = 3;

std::string DiscoveryUrl(const std::string& machine) {
    std::string host = machine.empty() ? "localhost" : machine;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    return "opc.tcp://" + host + ":4840";
}

std::vector<ua::ApplicationDescription> FindServers(const std::string& machine) {
    ua::ClientConfig config;
    config.endpointUrl = DiscoveryUrl(machine);
    config.requestTimeoutMs = kDiscoveryTimeoutMs;
    ua::Client client(config);
    std::string err = client.connectChannel();
    if (!err.empty()) {
        LogMessage(LogError, "OPC UA discovery at %s failed: %s", config.endpointUrl.c_str(), err.c_str());
        return {};
    }
    auto res = client.findServers();
    client.close();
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

bool IsEndpointUrl(const std::string& s) {
    std::string prefix = s.substr(0, 10);
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
    return prefix == "opc.tcp://";
}
} // namespace

std::vector<std::string> DiscoverUaServers(const std::string& machine) {
    std::vector<std::string> names;
    for (const auto& s : FindServers(machine))
        names.push_back(s.applicationName.text.empty() ? s.applicationUri : s.applicationName.text);
    return names;
}

std::unique_ptr<ServerBackend> CreateUaBackend(const std::string& machine, const std::string& server,
                                               const UaCredentials& credentials) {
    ua::BackendOptions options;
    options.client.credentials = {credentials.userName, credentials.password};
    if (!ua::LoadSecuritySettings(options.client))
        return nullptr;
    if (IsEndpointUrl(server)) {
        options.client.endpointUrl = server;
        return ua::MakeUaBackend(options);
    }
    for (const auto& s : FindServers(machine)) {
        if (s.applicationName.text != server && s.applicationUri != server)
            continue;
        for (const auto& url : s.discoveryUrls)
            if (IsEndpointUrl(url)) {
                options.client.endpointUrl = url;
                return ua::MakeUaBackend(options);
            }
    }
    LogMessage(LogError, "OPC UA server '%s' not found on %s", server.c_str(),
               machine.empty() ? "this machine" : machine.c_str());
    return nullptr;
}

std::unique_ptr<ServerBackend> CreateUaBackend(const std::string& machine, const std::string& server) {
    return CreateUaBackend(machine, server, UaCredentials{});
}

} // namespace wt
