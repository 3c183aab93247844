// BACnet Ethernet datalink: an AF_PACKET socket on the adapter a port's NIC
// picks, carrying 802.2 LLC frames of SAP 0x82 on the I/O loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/datalink.h"
#include "net/ethernet_llc_codec.h"
#include "net/io_loop.h"

namespace stavik::net {

using TraceFn = std::function<void(const std::string&)>;

struct EthernetPortConfig {
    uint16_t network = 1;
    int nic = 0; // position in the adapter list
};

std::optional<EthernetPortConfig> parseEthernetPortConfig(std::string_view connectString, std::string& error);

class EthernetDatalink final : public Datalink {
public:
    static constexpr size_t kMaxApdu = 1476;

    // Opens the adapter (loop thread or loop not running); null and error on failure.
    static std::unique_ptr<EthernetDatalink> open(IoLoop& loop, int portIndex, const EthernetPortConfig& config,
                                                  const TraceFn* trace, std::string& error);
    ~EthernetDatalink() override;

    void setReceiver(Receiver receiver) override { receiver_ = std::move(receiver); }
    bool send(std::span<const uint8_t> destinationMac, std::span<const uint8_t> npdu) override;
    size_t maxApdu() const override { return kMaxApdu; }
    std::span<const uint8_t> localMac() const override { return mac_; }
    std::string name() const override;
    void close() override;

private:
    EthernetDatalink(IoLoop& loop, int portIndex, int fd, int ifIndex, std::string adapter, const EthernetMac& mac,
                     const TraceFn* trace);
    void onReadable();
    void trace(bool received, const EthernetMac& peer, std::span<const uint8_t> npdu);

    IoLoop& loop_;
    int portIndex_;
    int fd_;
    int ifIndex_;
    std::string adapter_;
    EthernetMac mac_;
    const TraceFn* trace_;
    Receiver receiver_;
    std::array<uint8_t, kEthernetMaxFrame> tx_{};
};

} // namespace stavik::net
