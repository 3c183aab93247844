// Network layer protocol data units: pure encode and decode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace stavik::net {

constexpr uint8_t kNpduVersion = 0x01;
constexpr uint16_t kGlobalNetwork = 0xFFFF;
constexpr uint8_t kMaxMacLen = 7;

// A network address in an NPCI: network number and station (len 0: broadcast).
struct NpciAddress {
    uint16_t net = 0;
    uint8_t len = 0;
    std::array<uint8_t, kMaxMacLen> mac{};
    bool operator==(const NpciAddress&) const = default;
};

struct Npdu {
    bool networkMessage = false;
    bool expectingReply = false;
    uint8_t priority = 0;
    bool hasDestination = false;
    NpciAddress destination;
    bool hasSource = false;
    NpciAddress source;
    uint8_t hopCount = 255;
    uint8_t messageType = 0;  // network messages
    uint16_t vendorId = 0;    // message types 0x80 and up
    std::span<const uint8_t> payload; // APDU, or the network message's data
};

enum class NpduError { None, Truncated, BadVersion, BadAddress, Empty };
const char* toString(NpduError e);

std::optional<Npdu> decodeNpdu(std::span<const uint8_t> bytes, NpduError* error = nullptr);
// Writes the NPCI (and message type) of npdu followed by npdu.payload; 0 when out is too small.
size_t encodeNpdu(std::span<uint8_t> out, const Npdu& npdu);
// Size of the NPCI encodeNpdu writes before the payload.
size_t npciSize(const Npdu& npdu);

enum class NetworkMessage : uint8_t {
    WhoIsRouterToNetwork = 0x00,
    IAmRouterToNetwork = 0x01,
    ICouldBeRouterToNetwork = 0x02,
    RejectMessageToNetwork = 0x03,
    RouterBusyToNetwork = 0x04,
    RouterAvailableToNetwork = 0x05,
    InitializeRoutingTable = 0x06,
    InitializeRoutingTableAck = 0x07,
    EstablishConnectionToNetwork = 0x08,
    DisconnectConnectionToNetwork = 0x09,
    WhatIsNetworkNumber = 0x12,
    NetworkNumberIs = 0x13,
};
const char* networkMessageName(uint8_t type);

enum RejectReason : uint8_t {
    kRejectOther = 0,
    kRejectUnknownNetwork = 1,
    kRejectRouterBusy = 2,
    kRejectUnknownMessageType = 3,
    kRejectMessageTooLong = 4,
    kRejectSecurity = 5,
    kRejectAddressing = 6,
};

// One line summary of an NPDU for the trace.
std::string describe(const Npdu& npdu);

} // namespace stavik::net
