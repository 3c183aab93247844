/*
 * Lines reach the file through write(), which stamps, flushes and counts them under mutex_ and
 * rotates the file once the count reaches the limit. writef() formats into a local buffer without
 * holding the mutex, because write() takes it itself. The free functions at the end turn addresses
 * and raw octets into text for such lines.
 */
#include "app/stack_log.h"

#include <cstdarg>
#include <ctime>

#include <chrono>

#include "net/network_layer.h"

namespace stavik {

namespace {
// Indexed by the value of Trace, so the order must follow the enum.
constexpr const char* kTraceNames[] = {"ERROR", "PORT", "FRAME", "APDU", "SERVICE", "COV", "OBJECT", "DEVICE"};
}

StackLog::~StackLog() { close(); }

bool StackLog::open(const std::string& path, const uint8_t switches[8]) {
    std::lock_guard lock(mutex_);
    if (file_)
        std::fclose(file_);
    path_ = path;
    file_ = std::fopen(path.c_str(), "a");
    size_ = 0;
    if (file_) {
        // Octets already in the file count towards rotation, so reopening a log does not restart
        // its allowance.
        std::fseek(file_, 0, SEEK_END);
        const long at = std::ftell(file_);
        size_ = at > 0 ? static_cast<size_t>(at) : 0;
    }
    for (size_t i = 0; i < 8; ++i)
        switches_[i] = switches[i] != 0;
    return file_ != nullptr;
}

void StackLog::setRotation(size_t maxBytes, int keep) {
    std::lock_guard lock(mutex_);
    maxBytes_ = maxBytes > 0 ? maxBytes : kDefaultMaxBytes;
    keep_ = keep < 0 ? 0 : keep;
}

void StackLog::rotate() {
    std::fclose(file_);
    auto numbered = [&](int n) { return path_ + "." + std::to_string(n); };
    if (keep_ > 0) {
        std::remove(numbered(keep_).c_str());
        // Runs from the highest number down so that no rename lands on a file still to be moved:
        // with keep_ at 4, .4 is removed, then .3 becomes .4, .2 becomes .3 and .1 becomes .2.
        for (int n = keep_ - 1; n >= 1; --n)
            std::rename(numbered(n).c_str(), numbered(n + 1).c_str());
        std::rename(path_.c_str(), numbered(1).c_str());
    }
    // Mode "w" empties the file, which is the whole rotation when keep_ is 0. If opening fails,
    // file_ is null and later writes return early.
    file_ = std::fopen(path_.c_str(), "w");
    size_ = 0;
}

void StackLog::close() {
    std::lock_guard lock(mutex_);
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

void StackLog::write(Trace t, std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!file_ || !switches_[static_cast<size_t>(t)])
        return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    struct tm local{};
    localtime_r(&secs, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const int n = std::fprintf(file_, "%s.%03d %-7s %.*s\n", stamp, static_cast<int>(ms),
                               kTraceNames[static_cast<size_t>(t)], static_cast<int>(line.size()), line.data());
    std::fflush(file_);
    size_ += n > 0 ? static_cast<size_t>(n) : 0;
    // Checked after the write, so a line is not split between two files, but a file may pass
    // maxBytes_ by part of its last line.
    if (size_ >= maxBytes_)
        rotate();
}

void StackLog::writef(Trace t, const char* format, ...) {
    if (!enabled(t))
        return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the uncut length: for a text of 2000 characters, the 1023 that fit before
    // the terminator are written.
    if (n > 0)
        write(t, std::string_view(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n)
                                                                                   : sizeof buffer - 1));
}

std::string FormatAddress(const BacnetAddress& a) {
    std::string s = "port " + std::to_string(a.port);
    if (a.net)
        s += " net " + std::to_string(a.net);
    if (a.macLen == 0)
        return s + " broadcast";
    s += " mac ";
    if (a.macLen == 6) { // BACnet/IP: address and port
        char text[32];
        // The port is stored high octet first: 0xBA, 0xC0 gives 47808.
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a.mac[0], a.mac[1], a.mac[2], a.mac[3],
                      (a.mac[4] << 8) | a.mac[5]);
        return s + text;
    }
    return s + HexBytes(a.mac.data(), a.macLen < a.mac.size() ? a.macLen : a.mac.size());
}

std::string HexBytes(const uint8_t* data, size_t size, size_t limit) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    // With the default limit of 64, 70 octets give 128 digits and then "...".
    for (size_t i = 0; i < size && i < limit; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    if (size > limit)
        s += "...";
    return s;
}

} // namespace stavik
