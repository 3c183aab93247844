/*
 * Runs a BACnet port over a raw Linux packet socket. open() picks an adapter by list position,
 * binds a non-blocking socket to it, reads its hardware address and registers the socket with the
 * I/O loop. Readable events then drain frames through the decoder, filter them by address and pass
 * the NPDU to the receiver, while send() encodes into the member buffer tx_ and writes to the same
 * socket. close() ends both directions by setting fd_ to -1, which each of them tests.
 */
#include "net/ethernet_datalink.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../../../portconfig/include/portconfig/connect_string_reader.h"
#include "data/adapters.h"
#include "net/bip_port_config.h"
#include "net/frame_trace.h"

namespace stavik::net {

namespace {
std::string macText(std::span<const uint8_t> mac) {
    std::string s;
    char part[4];
    for (size_t i = 0; i < mac.size(); ++i) {
        // Each byte but the first brings its own colon; ":ff" and the terminator fill the four
        // bytes of part exactly.
        std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", mac[i]);
        s += part;
    }
    return s;
}
} // namespace

std::optional<EthernetPortConfig> parseEthernetPortConfig(std::string_view s, std::string& error) {
    EthernetPortConfig c;
    const auto network = parseNetwork(s, error);
    if (!network)
        return std::nullopt;
    if (!connect_string::GetConnectValue(s, "NIC")) {
        error = "NIC is missing: no adapter chosen";
        return std::nullopt;
    }
    if (!readPortInt(s, "NIC", 0, 0, 15, c.nic, error))
        return std::nullopt;
    c.network = *network;
    return c;
}

std::unique_ptr<EthernetDatalink> EthernetDatalink::open(IoLoop& loop, int portIndex, const EthernetPortConfig& config,
                                                         const TraceFn* trace, std::string& error) {
    std::vector<data::Adapter> adapters;
    if (!data::ListAdapters(adapters, error))
        return nullptr;
    // The setting is a position in the list, not the system's interface index: with two adapters
    // only 0 and 1 pass. A negative value turns huge in the cast and is refused as well.
    if (static_cast<size_t>(config.nic) >= adapters.size()) {
        error = "NIC " + std::to_string(config.nic) + ": no such adapter (" + std::to_string(adapters.size()) +
                " adapters)";
        return nullptr;
    }
    const data::Adapter& adapter = adapters[static_cast<size_t>(config.nic)];
    // SOCK_RAW keeps the Ethernet header in the buffer, as the codec expects, and ETH_P_802_2 asks
    // for LLC frames. onReadable() reads until nothing is left, so a blocking socket would stall
    // the loop thread. Linux requires the CAP_NET_RAW capability for this call.
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_802_2));
    if (fd < 0) {
        error = "cannot open adapter " + adapter.name + ": " + std::strerror(errno);
        return nullptr;
    }
    // Until a link object owns the descriptor, failing paths must close it here. The message is
    // built before close(), which may change errno.
    auto fail = [&](const char* what) -> std::unique_ptr<EthernetDatalink> {
        error = "adapter " + adapter.name + ": " + what + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    };
    sockaddr_ll bindTo{};
    bindTo.sll_family = AF_PACKET;
    bindTo.sll_protocol = htons(ETH_P_802_2);
    bindTo.sll_ifindex = static_cast<int>(adapter.systemIndex);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bindTo), sizeof bindTo) != 0)
        return fail("cannot bind");
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", adapter.name.c_str());
    if (::ioctl(fd, SIOCGIFHWADDR, &request) != 0)
        return fail("no hardware address");
    EthernetMac mac;
    std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    // From here the link owns fd and its destructor closes it. The constructor is private, so
    // std::make_unique could not call it.
    std::unique_ptr<EthernetDatalink> link(new EthernetDatalink(loop, portIndex, fd,
                                                                static_cast<int>(adapter.systemIndex), adapter.name,
                                                                mac, trace));
    EthernetDatalink* self = link.get();
    // The callback holds a bare pointer, so the socket must be unwatched before the link is
    // destroyed; the destructor does this through close().
    loop.watchReadable(fd, [self] { self->onReadable(); });
    return link;
}

EthernetDatalink::EthernetDatalink(IoLoop& loop, int portIndex, int fd, int ifIndex, std::string adapter,
                                   const EthernetMac& mac, const TraceFn* trace)
    : loop_(loop), portIndex_(portIndex), fd_(fd), ifIndex_(ifIndex), adapter_(std::move(adapter)), mac_(mac),
      trace_(trace) {}

EthernetDatalink::~EthernetDatalink() { close(); }

// May be called repeatedly, as the destructor calls it again after an explicit close. Unwatching
// comes first because the system can reuse a closed descriptor's number.
void EthernetDatalink::close() {
    if (fd_ < 0)
        return;
    loop_.unwatch(fd_);
    ::close(fd_);
    fd_ = -1;
}

std::string EthernetDatalink::name() const { return "BACnet Ethernet " + adapter_ + " " + macText(mac_); }

void EthernetDatalink::trace(bool received, const EthernetMac& peer, std::span<const uint8_t> npdu) {
    // The pointer may be null and the function it points to may be empty, so both are tested; the
    // NPDU is decoded for text only when tracing is on. The function must outlive the link.
    if (trace_ && *trace_)
        (*trace_)(std::string(received ? "RX" : "TX") + " port " + std::to_string(portIndex_) + " Ethernet " +
                  macText(peer) + " " + describeNpdu(npdu));
}

void EthernetDatalink::onReadable() {
    std::array<uint8_t, 2048> buffer;
    // The limit of 64 frames keeps a busy segment from holding the loop thread. fd_ is tested each
    // round because the receiver may have called close().
    for (int i = 0; i < 64 && fd_ >= 0; ++i) {
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // An empty queue ends the loop this way too, so errors are not reported here.
        if (n < 0)
            return;
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue; // our own frames
        EthernetFrame frame;
        EthernetDecodeError error;
        if (!decodeEthernetFrame(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), frame, &error)) {
            // Other protocols share the wire, and their frames fail with these two errors, so
            // tracing them would flood the log. Truncated frames and bad lengths are still traced.
            if (error != EthernetDecodeError::NotBacnetLlc && error != EthernetDecodeError::NotLengthField &&
                trace_ && *trace_)
                (*trace_)("port " + std::to_string(portIndex_) + ": dropped Ethernet frame: " + toString(error));
            continue;
        }
        if (frame.source == mac_)
            continue;
        const bool broadcast = frame.destination == kEthernetBroadcast;
        if (!broadcast && frame.destination != mac_)
            continue;
        trace(true, frame.source, frame.npdu);
        // The spans point into the local buffer and frame, so a receiver must copy what it needs
        // after returning.
        if (receiver_)
            receiver_(frame.source, frame.npdu, broadcast);
    }
}

bool EthernetDatalink::send(std::span<const uint8_t> destinationMac, std::span<const uint8_t> npdu) {
    if (fd_ < 0)
        return false;
    EthernetMac to = kEthernetBroadcast;
    // An empty destination keeps the broadcast address set above; any other length than six bytes
    // is refused.
    if (!destinationMac.empty()) {
        if (destinationMac.size() != to.size())
            return false;
        std::copy(destinationMac.begin(), destinationMac.end(), to.begin());
    }
    // tx_ holds the largest frame, 17 + 1497 = 1514 bytes, so 0 here means that the NPDU is too
    // long.
    const size_t length = encodeEthernetFrame(tx_, to, mac_, npdu);
    if (length == 0)
        return false;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = ifIndex_;
    address.sll_halen = 6;
    std::memcpy(address.sll_addr, to.data(), to.size());
    // Traced before the call, so a TX line can be followed by a send failure for the same frame.
    trace(false, to, npdu);
    if (::sendto(fd_, tx_.data(), length, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        if (trace_ && *trace_)
            (*trace_)("port " + std::to_string(portIndex_) + ": Ethernet send failed: " + std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace stavik::net
