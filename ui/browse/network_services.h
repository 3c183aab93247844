// OPC UA servers that machines of the network announce by DNS-SD
// (service type "_opcua-tcp._tcp"), grouped by machine.  The browsing itself
// sits behind NetworkServiceBrowser so that it can be replaced where no
// daemon runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AnnouncedServer {
    std::string Instance; // the service instance name
    std::string Host;     // the announcing machine's host name ("pc1.local")
    std::string Address;  // its resolved address ("192.0.2.7", "fe80::1")
    uint16_t Port = 0;
    std::string Path;     // TXT "path", "" or "/..."
};

// opc.tcp://address:port[/path], the address bracketed when it is IPv6.
std::string EndpointUrlOf(const AnnouncedServer& server);
// The bare machine name: the host name without a trailing ".local" and dot.
std::string MachineNameOf(const std::string& host);

struct NetworkMachine {
    std::string Name; // bare machine name
    std::vector<AnnouncedServer> Servers;
};
// Machines sorted by name (ignoring case), servers by instance; duplicates
// (the same service seen on two interfaces) are dropped.
std::vector<NetworkMachine> GroupByMachine(std::vector<AnnouncedServer> servers);

class NetworkServiceBrowser {
public:
    virtual ~NetworkServiceBrowser() = default;
    // Every announced OPC UA server that resolves within timeoutMs; empty
    // when browsing is not possible (logged once by the browser).
    virtual std::vector<AnnouncedServer> Browse(int timeoutMs) = 0;
};

// The Avahi client: needs a running avahi-daemon on the system bus.
std::unique_ptr<NetworkServiceBrowser> MakeAvahiServiceBrowser();
