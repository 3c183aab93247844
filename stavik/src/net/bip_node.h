// The BACnet/IP virtual link state of one port, without sockets: unicast and
// broadcast delivery, the BBMD (BDT, FDT) and foreign device registration.
// Time is passed in, so it runs the same under tests and on the I/O loop.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/bbmd_tables.h"
#include "net/bvlc_codec.h"

namespace stavik::net {

struct BipNodeConfig {
    BipAddress self;               // where this port is reached
    BipAddress broadcast;          // local broadcast destination
    size_t maxForeignDevices = 0;  // 0: no foreign device registrations accepted
    std::vector<BdtEntry> bdtPeers; // other BBMDs (without this one)
    std::optional<BipAddress> bbmd; // register there as a foreign device
    uint16_t foreignTtl = 120;      // seconds
};

class BipNode {
public:
    class Output {
    public:
        virtual ~Output() = default;
        virtual void sendDatagram(const BipAddress& to, std::span<const uint8_t> datagram) = 0;
        virtual void deliverNpdu(const BipAddress& from, std::span<const uint8_t> npdu, bool broadcast) = 0;
        // The first octets of a unicast NPDU whose datagram was cut off.
        virtual void deliverTruncatedNpdu(const BipAddress&, std::span<const uint8_t>) {}
        // A readable note about a refused frame or a registration change.
        virtual void note(const std::string& line) = 0;
    };

    BipNode(BipNodeConfig config, Output& out);

    const BipNodeConfig& config() const { return config_; }
    bool isBbmd() const { return config_.maxForeignDevices > 0 || !config_.bdtPeers.empty(); }

    void handleDatagram(SteadyTime now, const BipAddress& from, std::span<const uint8_t> datagram);
    // A datagram larger than the receive buffer, its first octets in head: a
    // unicast NPDU goes up as truncated (to be answered), anything else is dropped.
    void handleTruncated(const BipAddress& from, std::span<const uint8_t> head);
    // Sends an NPDU to one station, or as a broadcast when to is null.
    bool sendNpdu(const BipAddress* to, std::span<const uint8_t> npdu);
    // Purges the FDT and sends foreign device registrations when due.
    void tick(SteadyTime now);

    // Foreign device side.
    bool registered() const { return registered_; }
    int registrationsSent() const { return registrationsSent_; }
    std::chrono::milliseconds renewalInterval() const;
    const ForeignDeviceTable& fdt() const { return fdt_; }

private:
    void reply(const BipAddress& to, uint16_t code);
    void forwardBroadcast(const BipAddress& origin, std::span<const uint8_t> npdu, const BipAddress* skip,
                          bool toLocal, bool toPeers);
    void send(const BipAddress& to, size_t length);
    const BdtEntry* bdtPeer(const BipAddress& a) const;
    void sendRegistration(SteadyTime now);

    BipNodeConfig config_;
    Output& out_;
    ForeignDeviceTable fdt_;
    std::array<uint8_t, 2048> tx_{};
    bool registered_ = false;
    bool registrationRefusedNoted_ = false;
    int registrationsSent_ = 0;
    std::optional<SteadyTime> nextRegistration_;
};

} // namespace stavik::net
