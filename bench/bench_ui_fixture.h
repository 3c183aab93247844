// What the user-interface benchmarks, the screenshot program and the window
// tests share: a private program directory with the demo tag document (or
// N generated tags) and a BACnet/IP device on a free loopback port.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_gateway_fixture.h"

#ifndef PONTYX_SOURCE_DIR_DEFAULT
#define PONTYX_SOURCE_DIR_DEFAULT "."
#endif

namespace bench {

// A UDP port on 127.0.0.1 that nothing uses at the moment.
inline int FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// The source tree (PONTYX_SOURCE_DIR, else the compiled-in one).
inline std::string SourceDir() {
    const char* dir = std::getenv("PONTYX_SOURCE_DIR");
    return dir && *dir ? dir : PONTYX_SOURCE_DIR_DEFAULT;
}

// A program directory holding the demo document and text map, its device on
// 127.0.0.1:port; the document is the registry's "FileName".
inline std::string MakeDemoHome(int port, int32_t deviceInstance) {
    const std::string home = MakeHome();
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    namespace fs = std::filesystem;
    const fs::path source(SourceDir());
    fs::copy_file(source / "demo" / "OPC_Tags.csv", fs::path(home) / "OPC_Tags.csv",
                  fs::copy_options::overwrite_existing);
    // The text map of the demo, where the tree keeps it.
    for (const char* folder : {"demo", "host/defaults"}) {
        std::error_code error;
        if (fs::copy_file(source / folder / "binary_values.txt", fs::path(home) / "binary_values.txt",
                          fs::copy_options::overwrite_existing, error))
            break;
    }
    ConfigureDevice(port, deviceInstance);
    return home;
}

} // namespace bench
