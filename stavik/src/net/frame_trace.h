// Readable one-line descriptions of frames for the stack's trace.
#pragma once

#include <span>
#include <string>

#include "net/bvlc_codec.h"

namespace stavik::net {

// "<function> <NPDU summary>" of a BACnet/IP datagram, or why it is malformed.
std::string describeBipDatagram(std::span<const uint8_t> datagram);
// NPDU summary, or why it is malformed.
std::string describeNpdu(std::span<const uint8_t> npdu);
// "RX port 0 127.0.0.1:47808 <datagram>"
std::string bipTraceLine(bool received, int port, const BipAddress& peer, std::span<const uint8_t> datagram);

} // namespace stavik::net

namespace stavik::net {
struct MstpFrame;
// "RX port 1 MS/TP Poll-For-Master 3->4" with the NPDU summary of data frames.
std::string mstpTraceLine(bool received, int port, const MstpFrame& frame);
} // namespace stavik::net

namespace stavik::net {
// "RX port 2 PTP Data-0 <NPDU summary>"
std::string ptpTraceLine(bool received, int port, uint8_t type, std::span<const uint8_t> data);
} // namespace stavik::net
