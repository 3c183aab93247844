// The network layer: owns the ports (datalinks), the NPDU, routing between
// the ports' networks and the network layer messages.  The application layer
// above sees APDUs with the address of their sender.
//
// Note for the application side: additions since the first version are
// portNetwork() and localMac() (e.g. to learn the UDP port bound for
// UDPPORT=0); port indexes count only the ports that were opened
// (BACNETAPI and BACNETANEXH strings are accepted and open nothing).
// Without sockets (fuzz targets): net/offline_bip_port.h under a
// net/network_router.h NetworkRouter is the same receive path, see
// tests/fuzz/fuzz_stavik_bvlc.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/io_loop.h"

namespace stavik {

// Where a peer is: the local port it is reached through, its network (0: the
// port's own network), its station address on that network, and the next hop
// when the network is remote.  net 0xFFFF with macLen 0 is a global broadcast;
// macLen 0 on a network is a broadcast on it.
struct BacnetAddress {
    int port = -1;
    uint16_t net = 0;
    uint8_t macLen = 0;
    std::array<uint8_t, 7> mac{};
    uint8_t routerLen = 0;
    std::array<uint8_t, 7> router{};

    bool isBroadcast() const { return macLen == 0; }
    bool operator==(const BacnetAddress&) const = default;
};

// One port's settings, read from its connect string.
struct PortStartResult {
    bool ok = true;
    std::string error; // clear text of why the port could not start
};

struct ApduIndication {
    BacnetAddress source;
    std::span<const uint8_t> apdu;
    bool expectingReply = false;
    uint8_t priority = 0;
    bool truncated = false; // the frame was cut off: apdu holds its first octets only
};

class NetworkLayer {
public:
    using ApduHandler = std::function<void(const ApduIndication&)>;

    explicit NetworkLayer(IoLoop& loop);
    ~NetworkLayer();

    // Opens one port per connect string.  Results are in the order of the
    // strings; a port that fails leaves the others running.  The call fails
    // (false) only when ports failed and none opened; then nothing stays open.
    bool start(const std::vector<std::string>& connectStrings, std::vector<PortStartResult>& results);
    void stop();

    void setApduHandler(ApduHandler handler); // called on the loop thread

    // Sends an APDU (loop thread).  A broadcast address sends a local,
    // remote or global broadcast.
    bool sendApdu(const BacnetAddress& destination, std::span<const uint8_t> apdu, bool expectingReply,
                  uint8_t priority = 0);
    // Largest APDU the path to destination carries (1476 on BACnet/IP).
    size_t maxApdu(const BacnetAddress& destination) const;
    int portCount() const;
    // Network number and own station address of an open port (empty when none).
    uint16_t portNetwork(int port) const;
    std::vector<uint8_t> localMac(int port) const;

    // Optional trace of frames (the stack's log).
    void setTrace(std::function<void(const std::string& line)> trace);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace stavik
