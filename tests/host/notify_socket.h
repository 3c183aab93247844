// The service manager's side of sd_notify: a datagram socket at path.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class NotifySocket {
public:
    // Binding creates the socket file, so nothing may exist at path yet. A failure does not throw:
    // it is kept for Bound(), which a test checks before it relies on the socket.
    explicit NotifySocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_DGRAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { close(fd_); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool Bound() const { return bound_; }
    int Fd() const { return fd_; }
    // One datagram if one is waiting, else "".
    std::string Received() const {
        // MSG_DONTWAIT makes recv fail at once when nothing is queued, which gives "". At most 511
        // bytes of a datagram are returned; the rest of a longer one is lost.
        char buffer[512] = {};
        const ssize_t n = recv(fd_, buffer, sizeof buffer - 1, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    int fd_;
    bool bound_ = false;
};
