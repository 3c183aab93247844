// Blocking TCP stream with a connect timeout.  shutdown() may be called
// from another thread to wake a blocked reader; it also ends a connect() on
// its way, and the socket stays shut (a later connect() fails).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wt::ua {

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket() { close(); }
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Empty on success, otherwise the reason.
    std::string connect(const std::string& host, uint16_t port, int timeoutMs);
    bool sendAll(const void* data, size_t size);
    // Reads exactly size bytes; false on close, error, shutdown or when the
    // receive timeout passed.
    bool receiveExact(void* data, size_t size);
    // 0: wait for ever.
    void setReceiveTimeout(int timeoutMs);
    void shutdown();
    void close();
    bool isOpen() const { return fd_ >= 0; }
    bool timedOut() const { return timedOut_; }

private:
    static constexpr size_t kReadBufferSize = 65536;
    std::atomic<int> fd_{-1}; // shutdown() may read it while connect() sets it
    std::atomic<bool> shut_{false};
    bool timedOut_ = false;
    std::vector<uint8_t> in_; // bytes received ahead of the reader
    size_t inPos_ = 0, inEnd_ = 0;
};

} // namespace wt::ua
