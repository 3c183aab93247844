// Helpers for tests and benchmarks of the stack on a pseudo-terminal MS/TP
// bus: the MS/TP connect string the port editor writes, the Com n mapping
// of the bus's lines, and the process's stack started as a gateway.
#pragma once

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "rs485_bus.h"
#include "stavik.h"

namespace stavik::net::test {

inline std::string mstpConnectString(int com, int station, int maxMaster) {
    return "TYPE=BACNETMSTP;NETWORK=2;PORT=" + std::to_string(com) +
           ";BAUDRATE=38400;DATABITS=8;STOPBITS=0;HANDSHAKING=0;TS=" + std::to_string(station) +
           ";SLOT=10;MAX_INFO_FRAMES=1;MAX_MASTER=" + std::to_string(maxMaster) +
           ";MIN_OCTETS=4;NO_TOKEN=500;POLL=50;REPLY_TIMEOUT=300;RETRY_TOKEN=1;USEAGE_DELAY=15;USEAGE_TIMEOUT=100;";
}

// Com 1..count are the bus's lines (the registry of $PONTYX_HOME).
inline void mapComPorts(const Rs485Bus& bus, size_t count) {
    for (size_t i = 0; i < count; ++i)
        registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, "ComPort" + std::to_string(i + 1),
                              bus.device(i));
}

// Starts the process's stack with BACnet/IP on 127.0.0.1 (network 1, a free
// port found by trying) and the further port strings; every port must open.
// Returns the UDP port, 0 when the stack did not start.
inline int startGatewayStack(int32_t instance, const std::vector<std::string>& morePorts,
                             const char* logPath = nullptr) {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int udpPort = 20000 + static_cast<int>(random() % 40000);
        StavikInitParams params{};
        params.device_instance = instance;
        if (logPath) {
            params.log_path = logPath;
            std::memset(params.trace, 255, sizeof params.trace);
        }
        std::vector<std::string> ports = {"TYPE=BACNETIP;NETWORK=1;UDPPORT=" + std::to_string(udpPort) +
                                          ";IPADDRESS=127.0.0.1;SUBNETMASK=255.0.0.0;"};
        ports.insert(ports.end(), morePorts.begin(), morePorts.end());
        for (size_t i = 0; i < ports.size(); ++i)
            std::snprintf(stavik_allocate_connect_string(params.ports, static_cast<int>(i), STAVIK_CONNECT_STRING_SIZE),
                          STAVIK_CONNECT_STRING_SIZE, "%s", ports[i].c_str());
        bool allOpen = stavik_init(&params) == 0;
        for (size_t i = 0; i < ports.size(); ++i)
            allOpen = allOpen && !params.ports[i].error;
        stavik_destroy_connect_strings(params.ports);
        if (allOpen)
            return udpPort;
        stavik_destroy();
    }
    return 0;
}

} // namespace stavik::net::test
