/*
 * Maps COM port numbers to device paths, a non-empty registry value going before the ttyS default,
 * and lists the numbers whose path is a character device.
 */
#include "platform/com_ports.h"

#include "platform/registry.h"

#include <sys/stat.h>

std::string ComPortDevice(int n) {
    if (n < 1 || n > kMaxComPort)
        return {};
    const std::string mapped = RegistryString(kProgramRegistryKey + ("ComPort" + std::to_string(n)), "").get();
    if (!mapped.empty())
        return mapped;
    // Ports count from 1 and devices from 0, so port 1 is /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(n - 1);
}

bool ComPortExists(int n) {
    const std::string device = ComPortDevice(n);
    struct stat st {};
    return !device.empty() && stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::vector<int> AvailableComPorts() {
    std::vector<int> ports;
    for (int n = 1; n <= kMaxComPort; ++n)
        if (ComPortExists(n))
            ports.push_back(n);
    return ports;
}
