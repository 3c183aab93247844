#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace stavik::net {

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

bool UdpSocket::open(uint32_t ip, uint16_t port, bool reuse, std::string& error) {
    close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot create UDP socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (reuse)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int e = errno;
        ::close(fd);
        error = "cannot bind UDP " + toString({ip, port}) + ": " +
                (e == EADDRINUSE       ? std::string("address in use")
                 : e == EADDRNOTAVAIL ? std::string("no interface has this address")
                                      : std::string(std::strerror(e)));
        return false;
    }
    fd_ = fd;
    return true;
}

void UdpSocket::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

BipAddress UdpSocket::localAddress() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return {};
    return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

bool UdpSocket::sendTo(const BipAddress& to, std::span<const uint8_t> bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(to.ip);
    a.sin_port = htons(to.port);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(bytes.size());
}

long UdpSocket::receive(std::span<uint8_t> buffer, BipAddress& from, bool& truncated) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const ssize_t n =
        ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0)
        return -1;
    from = {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
    truncated = static_cast<size_t>(n) > buffer.size();
    return truncated ? static_cast<long>(buffer.size()) : static_cast<long>(n);
}

namespace {
template <typename Fn> void forEachInterface(Fn&& fn) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        const uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask =
            i->ifa_netmask ? ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr) : 0xFFFFFFFF;
        if (fn(InterfaceAddress{address, mask}, (i->ifa_flags & IFF_LOOPBACK) != 0))
            break;
    }
    ::freeifaddrs(list);
}
} // namespace

std::optional<InterfaceAddress> findInterface(uint32_t ip) {
    std::optional<InterfaceAddress> found;
    forEachInterface([&](const InterfaceAddress& a, bool) {
        if (a.address == ip)
            found = a;
        return found.has_value();
    });
    return found;
}

std::vector<uint32_t> localAddresses() {
    std::vector<uint32_t> out;
    forEachInterface([&](const InterfaceAddress& a, bool) {
        out.push_back(a.address);
        return false;
    });
    return out;
}

uint32_t primaryAddress() {
    uint32_t found = 0x7F000001;
    forEachInterface([&](const InterfaceAddress& a, bool loopback) {
        if (loopback)
            return false;
        found = a.address;
        return true;
    });
    return found;
}

} // namespace stavik::net
