// A non-blocking IPv4 UDP socket.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/bvlc_codec.h"

namespace stavik::net {

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket() { close(); }
    UdpSocket(UdpSocket&& o) noexcept
        : fd_(o.fd_), segmentationSupported_(o.segmentationSupported_), segmentation_(o.segmentation_) {
        o.fd_ = -1;
    }
    UdpSocket& operator=(UdpSocket&& o) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds ip:port (ip 0: all interfaces); reuse lets several sockets share
    // a broadcast address.  On failure error says why.
    bool open(uint32_t ip, uint16_t port, bool reuse, std::string& error);
    void close();
    int fd() const { return fd_; }
    BipAddress localAddress() const;

    bool sendTo(const BipAddress& to, std::span<const uint8_t> bytes) const;
    // Batches: up to slots.size() datagrams, slot i in buffers[i * slotSize];
    // truncated tells that a datagram was larger than its slot.
    struct Received {
        BipAddress from;
        size_t length = 0;
        bool truncated = false;
    };
    static constexpr size_t kMaxBatch = 64;
    // Number of datagrams received (0: none waiting).
    size_t receiveMany(std::span<uint8_t> buffers, size_t slotSize, std::span<Received> slots) const;
    struct Outgoing {
        BipAddress to;
        std::span<const uint8_t> bytes;
    };
    // Number of datagrams the kernel took; a failed one does not hold back
    // the rest.  Equal-sized datagrams to one destination leave as one
    // segmented send where the kernel offers it (receivers get the same
    // datagrams); where that fails they go one by one.
    size_t sendMany(std::span<const Outgoing> datagrams);
    bool segmentation() const { return segmentation_; }
    void setSegmentation(bool on) { segmentation_ = on && segmentationSupported_; }

private:
    size_t sendEach(std::span<const Outgoing> datagrams, std::span<const uint16_t> order) const;

    int fd_ = -1;
    bool segmentationSupported_ = false;
    bool segmentation_ = false;
};

// The IPv4 address, mask and broadcast address of the interface holding ip.
struct InterfaceAddress {
    uint32_t address = 0;
    uint32_t mask = 0;
};
std::optional<InterfaceAddress> findInterface(uint32_t ip);
// Every IPv4 address of an interface that is up.
std::vector<uint32_t> localAddresses();
// The first address of an interface that is up and not loopback (else 127.0.0.1).
uint32_t primaryAddress();

} // namespace stavik::net
