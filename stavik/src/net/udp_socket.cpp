/*
 * Wraps one non-blocking IPv4 UDP socket that sends and receives in batches, and looks up the
 * host's interfaces. sendMany cuts its input into batches, has planSegmentRuns group datagrams for
 * one destination, and hands each group to the kernel as one message to be split again. sendEach
 * is the plain path, used when nothing can be joined, offload is off or a grouped send fails.
 * segmentationSupported_ keeps what open found, while segmentation_ is what sendMany goes by and
 * may be turned off later. Addresses are in host byte order except inside sockaddr_in.
 */
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/segment_runs.h"

namespace stavik::net {

namespace {
sockaddr_in toSockaddr(const BipAddress& a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(a.ip);
    s.sin_port = htons(a.port);
    return s;
}
} // namespace

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    // Without this check, assigning a socket to itself would close it.
    if (this != &o) {
        close();
        fd_ = o.fd_;
        segmentationSupported_ = o.segmentationSupported_;
        segmentation_ = o.segmentation_;
        // Ownership moves: the source must forget the descriptor, or its close would shut the one
        // now held here.
        o.fd_ = -1;
    }
    return *this;
}

bool UdpSocket::open(uint32_t ip, uint16_t port, bool reuse, std::string& error) {
    // The old socket goes first, even if the new one then cannot be opened. fd_ is set again only
    // at the very end, so a failed open leaves the object closed.
    close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot create UDP socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Has to be set before bind, the call it influences.
    if (reuse)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Saved because close may change errno before the message is built.
        const int e = errno;
        ::close(fd);
        error = "cannot bind UDP " + toString({ip, port}) + ": " +
                (e == EADDRINUSE       ? std::string("address in use")
                 : e == EADDRNOTAVAIL ? std::string("no interface has this address")
                                      : std::string(std::strerror(e)));
        return false;
    }
    // room for bursts from many peers; the kernel caps these at its maxima
    const int buffer = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    const int noSegments = 0; // only probes that the kernel knows segmentation offload
    segmentationSupported_ = ::setsockopt(fd, SOL_UDP, UDP_SEGMENT, &noSegments, sizeof noSegments) == 0;
    segmentation_ = segmentationSupported_;
    fd_ = fd;
    return true;
}

void UdpSocket::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// After an open with port 0 this gives the port the kernel chose. A closed socket gives a default
// BipAddress.
BipAddress UdpSocket::localAddress() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return {};
    return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

// True means that the kernel took the whole datagram, not that it arrived. A full send buffer
// gives false, as the socket does not block.
bool UdpSocket::sendTo(const BipAddress& to, std::span<const uint8_t> bytes) const {
    const sockaddr_in a = toSockaddr(to);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(bytes.size());
}

size_t UdpSocket::receiveMany(std::span<uint8_t> buffers, size_t slotSize, std::span<Received> slots) const {
    // Each slot needs slotSize octets of buffers: 5000 octets with slots of 1500 give at most 3
    // datagrams. A slotSize of 0 gives none and avoids the division.
    const size_t count = std::min({slots.size(), kMaxBatch, slotSize ? buffers.size() / slotSize : 0});
    mmsghdr msgs[kMaxBatch]{};
    iovec iov[kMaxBatch];
    sockaddr_in from[kMaxBatch];
    for (size_t i = 0; i < count; ++i) {
        // Datagram i lands at i * slotSize, which is where the caller finds it, as Received is
        // given no pointer here.
        iov[i] = {buffers.data() + i * slotSize, slotSize};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    const int n = ::recvmmsg(fd_, msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (n <= 0)
        return 0;
    for (int i = 0; i < n; ++i) {
        slots[i].from = {ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port)};
        // The kernel cuts a datagram that is longer than its slot and the rest is lost; the flag
        // lets the caller tell.
        slots[i].truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        slots[i].length = std::min<size_t>(msgs[i].msg_len, slotSize);
    }
    return static_cast<size_t>(n);
}

// order holds indexes into datagrams, so the same routine serves a whole batch and a single run of
// it. At most kMaxBatch entries are sent.
size_t UdpSocket::sendEach(std::span<const Outgoing> datagrams, std::span<const uint16_t> order) const {
    const size_t count = std::min(order.size(), kMaxBatch);
    mmsghdr msgs[kMaxBatch]{};
    iovec iov[kMaxBatch];
    sockaddr_in to[kMaxBatch];
    for (size_t i = 0; i < count; ++i) {
        const Outgoing& d = datagrams[order[i]];
        to[i] = toSockaddr(d.to);
        // iovec has no const pointer; sending only reads the bytes.
        iov[i] = {const_cast<uint8_t*>(d.bytes.data()), d.bytes.size()};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &to[i];
        msgs[i].msg_hdr.msg_namelen = sizeof to[i];
    }
    size_t sent = 0;
    for (size_t at = 0; at < count;) {
        // When a later message fails, sendmmsg returns the number sent before it. The error shows
        // only when the failing message comes first in a call, so the last branch skips exactly
        // that one.
        const int n = ::sendmmsg(fd_, msgs + at, static_cast<unsigned>(count - at), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            at += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ++at; // this one failed; the others still go
        }
    }
    return sent;
}

size_t UdpSocket::sendMany(std::span<const Outgoing> datagrams) {
    size_t sent = 0;
    while (!datagrams.empty()) {
        const auto chunk = datagrams.first(std::min(datagrams.size(), kMaxBatch));
        datagrams = datagrams.subspan(chunk.size());
        // Starts as the queued order for the plain path; planSegmentRuns overwrites it with the
        // send order.
        uint16_t order[kMaxBatch];
        for (size_t i = 0; i < chunk.size(); ++i)
            order[i] = static_cast<uint16_t>(i);
        if (!segmentation_ || chunk.size() < 2) {
            sent += sendEach(chunk, std::span<const uint16_t>(order, chunk.size()));
            continue;
        }
        BipAddress to[kMaxBatch];
        size_t lengths[kMaxBatch];
        for (size_t i = 0; i < chunk.size(); ++i) {
            to[i] = chunk[i].to;
            lengths[i] = chunk[i].bytes.size();
        }
        SegmentRun runs[kMaxBatch];
        const size_t runCount = planSegmentRuns(std::span<const BipAddress>(to, chunk.size()),
                                                std::span<const size_t>(lengths, chunk.size()), order, runs);
        // As many runs as datagrams means that each run holds just one.
        if (runCount == chunk.size()) { // nothing to join
            sent += sendEach(chunk, std::span<const uint16_t>(order, chunk.size()));
            continue;
        }
        mmsghdr msgs[kMaxBatch]{};
        iovec iov[kMaxBatch];
        sockaddr_in addresses[kMaxBatch];
        // The kernel reads the control data during sendmmsg, so each message needs its own buffer
        // that lives until then, aligned for the cmsghdr at its start.
        struct Control {
            alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(uint16_t))];
        } control[kMaxBatch];
        for (size_t r = 0; r < runCount; ++r) {
            const SegmentRun& run = runs[r];
            // iov follows the send order, which makes the pieces of a run adjacent. Equal lengths
            // to A, B, A give the order 0, 2, 1: the first message uses iov[0] and iov[1], the
            // second iov[2].
            for (size_t k = run.begin; k < run.begin + run.count; ++k)
                iov[k] = {const_cast<uint8_t*>(chunk[order[k]].bytes.data()), chunk[order[k]].bytes.size()};
            addresses[r] = toSockaddr(chunk[order[run.begin]].to);
            msghdr& h = msgs[r].msg_hdr;
            h.msg_iov = &iov[run.begin];
            h.msg_iovlen = run.count;
            h.msg_name = &addresses[r];
            h.msg_namelen = sizeof addresses[r];
            // Tells the kernel where to cut: 1000, 1000 and 300 octets leave as one message of
            // 2300 with segment 1000 and become the same three datagrams again. A single datagram
            // needs no such note.
            if (run.count > 1) {
                h.msg_control = control[r].bytes;
                h.msg_controllen = sizeof control[r].bytes;
                cmsghdr* c = CMSG_FIRSTHDR(&h);
                c->cmsg_level = SOL_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
                const uint16_t segment = run.segment;
                std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
            }
        }
        for (size_t r = 0; r < runCount;) {
            const int n = ::sendmmsg(fd_, msgs + r, static_cast<unsigned>(runCount - r), 0);
            if (n > 0) {
                // One message may stand for several datagrams, and the result counts datagrams.
                for (int i = 0; i < n; ++i)
                    sent += runs[r + static_cast<size_t>(i)].count;
                r += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // A refused run is sent again as single datagrams, so offload trouble alone does not
            // lose it. A refused single datagram is skipped.
            if (runs[r].count > 1) {
                // EIO: the outgoing device cannot checksum segments; others (EINVAL for
                // a path MTU under the segment) concern only this destination
                if (errno == EIO || errno == ENOPROTOOPT || errno == EOPNOTSUPP)
                    segmentation_ = false;
                sent += sendEach(chunk, std::span<const uint16_t>(order + runs[r].begin, runs[r].count));
            }
            ++r;
        }
    }
    return sent;
}

namespace {
// Visits the IPv4 addresses of interfaces that are up until fn returns true. The loop is left with
// break, not return, so that the list is freed.
template <typename Fn> void forEachInterface(Fn&& fn) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        const uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        // An interface without a netmask counts as a network of its one address.
        const uint32_t mask =
            i->ifa_netmask ? ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr) : 0xFFFFFFFF;
        if (fn(InterfaceAddress{address, mask}, (i->ifa_flags & IFF_LOOPBACK) != 0))
            break;
    }
    ::freeifaddrs(list);
}
} // namespace

// Gives nothing when no active interface has exactly this address.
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
