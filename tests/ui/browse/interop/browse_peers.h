// The peers of the browse tests, screenshots and benchmarks, for use inside
// isolated_network.sh: a node-opcua discovery server on port 4840, the
// node-opcua test server registered at it, and avahi-publish announcing the
// test server (and one server that does not listen) by DNS-SD.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "../../../wtclient/ua/interop/ua_test_server.h"
#include "../../../support/spawned_process.h"
#include "ui/browse/list_servers.h"

namespace browsetest {

inline constexpr const char* kServerName = "UaTestServer";
inline constexpr const char* kDeadName = "DeadServer";

// This machine's name as Avahi announces it.
inline std::string HostName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string name = host;
    return name.substr(0, name.find('.'));
}

// A loopback port on which nothing listens.
inline int UnusedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    close(s);
    return ntohs(address.sin_port);
}

struct BrowsePeers {
    explicit BrowsePeers(std::vector<std::string> serverArgs = {})
        : server([&] {
              serverArgs.insert(serverArgs.end(), {"--lds", "opc.tcp://127.0.0.1:4840"});
              return serverArgs;
          }()) {}

    // Empty on success, else what failed.
    std::string Start() {
        const std::string source = SpawnedProcess::SourceDir();
        if (!lds.Start({"node", source + "/tests/ui/browse/lds.js"}, "PORT 4840"))
            return "discovery server: " + lds.Output();
        if (!server.start())
            return "test server did not start";
        if (!announce.Start({"avahi-publish", "-s", kServerName, "_opcua-tcp._tcp", std::to_string(server.port()),
                             "path=/"},
                            "Established", 10000))
            return "avahi-publish: " + announce.Output();
        deadPort = UnusedPort();
        if (!announceDead.Start({"avahi-publish", "-s", kDeadName, "_opcua-tcp._tcp", std::to_string(deadPort)},
                                "Established", 10000))
            return "avahi-publish: " + announceDead.Output();
        // The test server registers itself shortly after its start.
        for (int i = 0; i < 300; ++i) {
            auto names = ListServers("");
            if (std::find(names.begin(), names.end(), kServerName) != names.end())
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "the test server did not register at the discovery server";
    }

    std::string EndpointUrl() const { return "opc.tcp://127.0.0.1:" + std::to_string(server.port()); }

    SpawnedProcess lds, announce, announceDead;
    uatest::TestServer server;
    int deadPort = 0;
};

} // namespace browsetest
