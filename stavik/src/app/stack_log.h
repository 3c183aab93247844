// The stack's own log file: readable lines of frames and services, each
// kind behind one of the eight trace switches.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace stavik {

enum class Trace : uint8_t {
    Errors = 0,   // switch 1
    Ports = 1,    // switch 2: start and stop of ports
    Frames = 2,   // switch 3: datalink and network frames
    Apdu = 3,     // switch 4: APDU headers in and out
    Services = 4, // switch 5: services served and their results
    Cov = 5,      // switch 6: subscriptions and notifications
    Objects = 6,  // switch 7: objects created, deleted, written by the program
    Device = 7    // switch 8: device start, stop, reinitialize, communication control
};

// The file is rotated when it reaches maxBytes: path becomes path.1, path.1
// becomes path.2 and so on; the oldest beyond `keep` files is removed.
class StackLog {
public:
    static constexpr size_t kDefaultMaxBytes = 8u << 20;
    static constexpr int kDefaultKeep = 4;

    StackLog() = default;
    ~StackLog();
    StackLog(const StackLog&) = delete;
    StackLog& operator=(const StackLog&) = delete;

    // Opens (appending) the file; false when it cannot be opened.
    bool open(const std::string& path, const uint8_t switches[8]);
    void close();
    // keep: rotated files kept besides the current one (0: the file just starts over).
    void setRotation(size_t maxBytes, int keep);
    bool enabled(Trace t) const { return file_ && switches_[static_cast<size_t>(t)]; }
    void write(Trace t, std::string_view line);
    void writef(Trace t, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    void rotate(); // under mutex_

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string path_;
    size_t size_ = 0; // octets in the current file
    size_t maxBytes_ = kDefaultMaxBytes;
    int keep_ = kDefaultKeep;
    std::array<bool, 8> switches_{};
};

struct BacnetAddress;
std::string FormatAddress(const BacnetAddress& a);
std::string HexBytes(const uint8_t* data, size_t size, size_t limit = 64);

} // namespace stavik
