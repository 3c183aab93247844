/*
 * Runs a blocking TCP connection with a time limit on connecting and an optional one on receiving.
 * Data is sent directly, while small receives pass through a read buffer that holds bytes beyond
 * those asked for. A shutdown request wakes a blocked call without releasing the descriptor, and
 * it sticks: later connects are refused. Closing releases the descriptor and empties the buffer.
 */
#include "ua/tcp_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wt::ua {

namespace {
// Connects in non-blocking mode and waits with poll. On failure errno holds the reason, which
// connect() turns into text.
bool ConnectWithTimeout(int fd, const sockaddr* addr, socklen_t len, int timeoutMs) {
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, addr, len);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = poll(&p, 1, timeoutMs) == 1 ? 0 : -1;
        int err = 0;
        socklen_t errLen = sizeof err;
        // Writable just means the attempt has ended; SO_ERROR tells whether it succeeded or was,
        // say, refused.
        if (rc == 0 && (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0 || err != 0)) {
            errno = err;
            rc = -1;
        } else if (rc != 0) {
            errno = ETIMEDOUT;
        }
    }
    // Back to the previous mode, as the send and receive loops rely on blocking calls.
    fcntl(fd, F_SETFL, flags);
    return rc == 0;
}
} // namespace

std::string TcpSocket::connect(const std::string& host, uint16_t port, int timeoutMs) {
    close();
    if (shut_)
        return "connecting stopped";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (gai != 0)
        return std::string("cannot resolve host: ") + gai_strerror(gai);
    std::string reason = "no address";
    // Tries the addresses in turn, each with the full timeout: two dead ones at 5000 ms can take
    // 10 seconds.
    for (addrinfo* a = list; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (ConnectWithTimeout(fd, a->ai_addr, a->ai_addrlen, timeoutMs)) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Store the descriptor before testing shut_: shutdown() does the reverse, setting the
            // flag and then reading fd_, so at least one side sees the other.
            fd_ = fd;
            if (shut_) // shut while connecting: it saw no socket to shut
                ::shutdown(fd, SHUT_RDWR);
            reason.clear();
            break;
        }
        // Taken before ::close, which may change errno.
        reason = std::strerror(errno);
        ::close(fd);
    }
    freeaddrinfo(list);
    return reason;
}

bool TcpSocket::sendAll(const void* data, size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error instead of a SIGPIPE
        // that would end the process.
        ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TcpSocket::receiveExact(void* data, size_t size) {
    auto p = static_cast<uint8_t*>(data);
    size_t buffered = std::min(size, inEnd_ - inPos_);
    if (buffered) {
        std::memcpy(p, in_.data() + inPos_, buffered);
        inPos_ += buffered;
        p += buffered;
        size -= buffered;
    }
    // Getting here with bytes still wanted means the buffer is used up, so refilling it from the
    // start loses nothing.
    while (size > 0) {
        // Large reads go straight to the caller; small ones fill the buffer
        // with whatever else has arrived, saving a call per chunk header.
        bool direct = size >= kReadBufferSize;
        if (!direct && in_.empty())
            in_.resize(kReadBufferSize);
        ssize_t n = direct ? ::recv(fd_, p, size, 0) : ::recv(fd_, in_.data(), in_.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Marks an expired receive timeout, so the caller can tell it from a closed or broken
        // connection, which also returns false.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            timedOut_ = true;
        if (n <= 0)
            return false;
        size_t got = static_cast<size_t>(n);
        if (direct) {
            p += got;
            size -= got;
            continue;
        }
        size_t take = std::min(size, got);
        std::memcpy(p, in_.data(), take);
        p += take;
        size -= take;
        // If 8 bytes were wanted and 100 came, 8 to 100 stay for the next call. If fewer came than
        // wanted, both positions are equal and the loop reads again.
        inPos_ = take;
        inEnd_ = got;
    }
    return true;
}

void TcpSocket::setReceiveTimeout(int timeoutMs) {
    // 1500 ms becomes 1 s and 500000 µs; 0 waits without limit.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    timedOut_ = false;
}

void TcpSocket::shutdown() {
    shut_ = true;
    if (int fd = fd_; fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void TcpSocket::close() {
    // The exchange lets just one caller obtain the descriptor, so it isn't closed twice.
    if (int fd = fd_.exchange(-1); fd >= 0)
        ::close(fd);
    // Leftover bytes belong to the old connection and must not be read as the start of the next.
    inPos_ = inEnd_ = 0;
}

} // namespace wt::ua
