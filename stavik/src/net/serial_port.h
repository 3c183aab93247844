// A serial line in raw mode through termios, non-blocking, for the MS/TP
// and PTP datalinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace stavik::net {

class SerialPort;
// Opens "Com n" (its device from the platform's mapping); errors start with "Com n: ".
std::unique_ptr<SerialPort> openComPort(int number, int baudRate, std::string& error);

class SerialPort {
public:
    // Opens and configures the line (8 data bits, no parity, one stop bit, no
    // flow control); null and a clear error text on failure.
    static std::unique_ptr<SerialPort> open(const std::string& device, int baudRate, std::string& error);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    int fd() const { return fd_; }
    const std::string& device() const { return device_; }
    // Reads what is there (0 when nothing, -1 on error or when the line hung up).
    long read(std::span<uint8_t> into);
    // Writes all of bytes (waits while the driver's buffer is full); false on error.
    bool write(std::span<const uint8_t> bytes);
    void close();

private:
    SerialPort(int fd, std::string device) : fd_(fd), device_(std::move(device)) {}
    int fd_;
    std::string device_;
};

} // namespace stavik::net
