// A gateway stack with a BACnet/IP port on 127.0.0.1 (network 1) and an
// MS/TP port (network 2, station 1) on a pseudo-terminal bus at 38400 baud
// with a test device (station 2) behind it, for workstation tests of routing.
//
//   stavik_mstp_router [--instance N] [--device-instance N]
//   stdout: READY <udp port>; stdin: quit (or end of input) stops everything
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "../device_process.h"
#include "../mstp_gateway.h"
#include "../rs485_bus.h"
#include "platform/registry.h"
#include "stavik.h"

using namespace stavik::net::test;

int main(int argc, char** argv) {
    int instance = 5001, deviceInstance = 5002;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--instance"))
            instance = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--device-instance"))
            deviceInstance = std::atoi(argv[i + 1]);
    }
    char dir[] = "/tmp/mstp_router_XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    ::setenv("PONTYX_HOME", dir, 1);
    registry::ResetCache();
    Rs485Bus bus(2, 38400);
    mapComPorts(bus, 2);
    bus.attach(0, true);
    bus.attach(1, true);

    stavik_mem_init();
    const int port = startGatewayStack(instance, {mstpConnectString(1, 1, 3)});
    int status = 1;
    if (port) {
        DeviceProcess device(deviceInstance, mstpConnectString(2, 2, 3), {});
        const bool ringFormed = device.ready() && bus.waitFor(0, [](const auto& frames) {
            bool to1 = false, to2 = false;
            for (const auto& f : frames) {
                to1 = to1 || (f.type == 0 && f.destination == 1);
                to2 = to2 || (f.type == 0 && f.destination == 2);
            }
            return to1 && to2;
        }, std::chrono::seconds(10));
        if (ringFormed) {
            std::printf("READY %d\n", port);
            std::fflush(stdout);
            std::string line;
            while (std::getline(std::cin, line) && line != "quit") {
            }
            status = 0;
        }
        device.stop(false);
        stavik_destroy();
    }
    stavik_mem_term();
    std::filesystem::remove_all(dir);
    return status;
}
