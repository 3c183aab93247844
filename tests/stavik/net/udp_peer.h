// A plain UDP socket on the loopback interface playing a remote BACnet/IP station.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/bvlc_codec.h"

namespace stavik::net::test {

// Gives tests a blocking UDP endpoint with its own socket, bound on construction and closed on
// destruction. A test asks address() where the peer ended up, has the code under test send there,
// and takes the datagrams one at a time with receive() or receiveFunction(). IP addresses and
// ports are in host byte order throughout the interface, as in these constants, and are converted
// only at the socket calls.
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFF;

struct Datagram {
    BipAddress from;
    std::vector<uint8_t> bytes;
};

// Owns the descriptor, which is why copying is deleted: two copies would close the same one.
class UdpPeer {
public:
    // Binds ip:port (port 0: any); reuse for sharing a broadcast address.
    explicit UdpPeer(uint32_t ip = kLoopback, uint16_t port = 0, bool reuse = false) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        // Address reuse has to be set before bind() to have any effect on it.
        if (reuse)
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ip);
        a.sin_port = htons(port);
        // A failed bind does not throw; a test that depends on the address checks bound().
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~UdpPeer() { ::close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool bound() const { return bound_; }
    // Asks the kernel rather than keeping the constructor's arguments, so a peer made with port 0
    // reports the port it was really given.
    BipAddress address() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
    }
    void sendTo(const BipAddress& to, std::span<const uint8_t> bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(to.ip);
        a.sin_port = htons(to.port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Empty on timeout or socket error. A datagram without payload is still a result, with empty
    // bytes.
    std::optional<Datagram> receive(int timeoutMs = 2000) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return std::nullopt;
        Datagram d;
        // Room for one datagram; the kernel cuts off what exceeds 2048 bytes.
        d.bytes.resize(2048);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0)
            return std::nullopt;
        d.bytes.resize(static_cast<size_t>(n));
        d.from = {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
        return d;
    }
    // The next datagram whose BVLC function is function (others are skipped).
    std::optional<Datagram> receiveFunction(BvlcFunction function, int timeoutMs = 2000) const {
        // The timeout starts again for each datagram, so with 2000 ms the call can take up to
        // about 40 seconds before it gives up after 20 others.
        for (int i = 0; i < 20; ++i) {
            auto d = receive(timeoutMs);
            if (!d)
                return std::nullopt;
            // The length check comes first because a datagram of one byte has no function octet to
            // look at.
            if (d->bytes.size() >= 2 && d->bytes[1] == static_cast<uint8_t>(function))
                return d;
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace stavik::net::test
