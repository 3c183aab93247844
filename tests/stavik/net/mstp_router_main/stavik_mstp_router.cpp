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
#include <random>
#include <string>

#include "../device_process.h"
#include "../rs485_bus.h"
#include "platform/registry.h"
#include "stavik.h"

using namespace stavik::net::test;

namespace {
std::string mstpPort(int com, int station) {
    return "TYPE=BACNETMSTP;NETWORK=2;PORT=" + std::to_string(com) +
           ";BAUDRATE=38400;DATABITS=8;STOPBITS=0;HANDSHAKING=0;TS=" + std::to_string(station) +
           ";SLOT=10;MAX_INFO_FRAMES=1;MAX_MASTER=3;MIN_OCTETS=4;NO_TOKEN=500;POLL=50;REPLY_TIMEOUT=300;"
           "RETRY_TOKEN=1;USEAGE_DELAY=15;USEAGE_TIMEOUT=100;";
}
} // namespace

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
    for (size_t i = 0; i < 2; ++i)
        registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, "ComPort" + std::to_string(i + 1),
                              bus.device(i));
    bus.attach(0, true);
    bus.attach(1, true);

    stavik_mem_init();
    std::mt19937 random(std::random_device{}());
    int port = 0;
    for (int attempt = 0; attempt < 20 && !port; ++attempt) {
        const int tryPort = 20000 + static_cast<int>(random() % 40000);
        StavikInitParams params{};
        params.device_instance = instance;
        const std::string bip = "TYPE=BACNETIP;NETWORK=1;UDPPORT=" + std::to_string(tryPort) +
                                ";IPADDRESS=127.0.0.1;SUBNETMASK=255.0.0.0;";
        std::snprintf(stavik_allocate_connect_string(params.ports, 0, STAVIK_CONNECT_STRING_SIZE),
                      STAVIK_CONNECT_STRING_SIZE, "%s", bip.c_str());
        std::snprintf(stavik_allocate_connect_string(params.ports, 1, STAVIK_CONNECT_STRING_SIZE),
                      STAVIK_CONNECT_STRING_SIZE, "%s", mstpPort(1, 1).c_str());
        if (stavik_init(&params) == 0 && !params.ports[0].error && !params.ports[1].error)
            port = tryPort;
        else
            stavik_destroy();
        stavik_destroy_connect_strings(params.ports);
    }
    int status = 1;
    if (port) {
        DeviceProcess device(deviceInstance, mstpPort(2, 2), {});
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
