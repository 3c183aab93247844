// BACnet over ISO 8802-3 with ISO 8802-2 LLC: frames of a length field,
// DSAP and SSAP 0x82 and control 0x03 (UI) before the NPDU.  Pure code
// over byte spans.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace stavik::net {

using EthernetMac = std::array<uint8_t, 6>;
constexpr EthernetMac kEthernetBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr size_t kEthernetHeaderSize = 17;  // addresses, length, LLC
constexpr size_t kEthernetMaxNpdu = 1497;   // 1500 octets of LLC and data
constexpr size_t kEthernetMinFrame = 60;    // without the frame check sequence
constexpr size_t kEthernetMaxFrame = 14 + 1500;

struct EthernetFrame {
    EthernetMac destination{};
    EthernetMac source{};
    std::span<const uint8_t> npdu;
};

enum class EthernetDecodeError { None, Truncated, NotLengthField, BadLength, NotBacnetLlc };
const char* toString(EthernetDecodeError e);

// Writes the frame (padded to the minimum size); 0 when out is too small or the NPDU too long.
size_t encodeEthernetFrame(std::span<uint8_t> out, const EthernetMac& destination, const EthernetMac& source,
                           std::span<const uint8_t> npdu);
// Decodes a received frame; padding after the length field's end is ignored.
bool decodeEthernetFrame(std::span<const uint8_t> bytes, EthernetFrame& frame, EthernetDecodeError* error = nullptr);

} // namespace stavik::net
