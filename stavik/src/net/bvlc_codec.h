// BACnet/IP virtual link layer (BVLL) frames: pure encode and decode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace stavik::net {

// An IPv4 address and UDP port, both in host order.
struct BipAddress {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const BipAddress&) const = default;
    auto operator<=>(const BipAddress&) const = default;
};
std::string toString(const BipAddress& a);
// The 6-byte B/IP form used as a MAC address and inside BVLL frames.
void toMac(const BipAddress& a, uint8_t out[6]);
BipAddress fromMac(const uint8_t mac[6]);

constexpr uint8_t kBvlcType = 0x81;
constexpr size_t kBvlcMaxFrame = 1497; // 4 + 1 + 1476 + NPCI, kept under one Ethernet frame

enum class BvlcFunction : uint8_t {
    Result = 0x00,
    WriteBdt = 0x01,
    ReadBdt = 0x02,
    ReadBdtAck = 0x03,
    ForwardedNpdu = 0x04,
    RegisterForeignDevice = 0x05,
    ReadFdt = 0x06,
    ReadFdtAck = 0x07,
    DeleteFdtEntry = 0x08,
    DistributeBroadcastToNetwork = 0x09,
    OriginalUnicastNpdu = 0x0A,
    OriginalBroadcastNpdu = 0x0B,
    SecureBvll = 0x0C,
};
const char* functionName(uint8_t function);

enum BvlcResultCode : uint16_t {
    kResultSuccess = 0x0000,
    kWriteBdtNak = 0x0010,
    kReadBdtNak = 0x0020,
    kRegisterForeignDeviceNak = 0x0030,
    kReadFdtNak = 0x0040,
    kDeleteFdtEntryNak = 0x0050,
    kDistributeBroadcastNak = 0x0060,
};

struct BdtEntry {
    BipAddress address;
    uint32_t mask = 0xFFFFFFFF; // broadcast distribution mask
    bool operator==(const BdtEntry&) const = default;
};

struct FdtEntryWire {
    BipAddress address;
    uint16_t ttl = 0;       // seconds, as registered
    uint16_t remaining = 0; // seconds before the entry is purged
    bool operator==(const FdtEntryWire&) const = default;
};

// A decoded frame: views into the datagram, no copies.
struct BvlcFrame {
    uint8_t function = 0;
    std::span<const uint8_t> npdu;  // NPDU-carrying functions
    BipAddress originalSource;      // Forwarded-NPDU
    uint16_t resultCode = 0;        // Result
    uint16_t ttl = 0;               // Register-Foreign-Device
    BipAddress deleteAddress;       // Delete-FDT-Entry
    std::span<const uint8_t> table; // Write-BDT, Read-BDT-Ack, Read-FDT-Ack entries (validated sizes)
};

enum class BvlcError { None, TooShort, BadType, LengthMismatch, BadFunction, BadPayload };
const char* toString(BvlcError e);

// Decodes one datagram; the error says why it was refused.
std::optional<BvlcFrame> decodeBvlc(std::span<const uint8_t> datagram, BvlcError* error = nullptr);

std::vector<BdtEntry> decodeBdtEntries(std::span<const uint8_t> table);
std::vector<FdtEntryWire> decodeFdtEntries(std::span<const uint8_t> table);

// Encoders write into out and give the frame size, 0 when out is too small.
size_t encodeNpduFrame(std::span<uint8_t> out, BvlcFunction function, std::span<const uint8_t> npdu);
size_t encodeForwardedNpdu(std::span<uint8_t> out, const BipAddress& source, std::span<const uint8_t> npdu);
size_t encodeResult(std::span<uint8_t> out, uint16_t code);
size_t encodeRegisterForeignDevice(std::span<uint8_t> out, uint16_t ttl);
size_t encodeDeleteFdtEntry(std::span<uint8_t> out, const BipAddress& address);
size_t encodeEmpty(std::span<uint8_t> out, BvlcFunction function); // Read-BDT, Read-FDT
size_t encodeBdt(std::span<uint8_t> out, BvlcFunction function, std::span<const BdtEntry> entries);
size_t encodeFdtAck(std::span<uint8_t> out, std::span<const FdtEntryWire> entries);

} // namespace stavik::net
