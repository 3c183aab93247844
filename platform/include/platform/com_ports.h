// Serial ports by their "Com n" numbers: Com n is /dev/ttyS(n-1) unless the
// program's registry value "ComPortN" names another device (a USB adapter,
// a pseudo-terminal).
#pragma once

#include <string>
#include <vector>

constexpr int kMaxComPort = 16;

// The device path of Com n (1..kMaxComPort); empty for other numbers.
std::string ComPortDevice(int n);
// Whether Com n's device exists and is a character device.
bool ComPortExists(int n);
// The numbers 1..kMaxComPort whose device exists, in order.
std::vector<int> AvailableComPorts();
