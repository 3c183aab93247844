/*
 * Turns frames of several link types into one-line trace text. The line builders put direction and
 * port first, add what is specific to the link, and leave NPDU content to describeNpdu(), so it
 * reads the same on each link. Malformed input becomes text giving the reason instead of a
 * failure, so a caller can trace whatever arrived.
 */
#include "net/frame_trace.h"

#include "net/npdu_codec.h"

namespace stavik::net {

std::string describeNpdu(std::span<const uint8_t> bytes) {
    NpduError error;
    const auto npdu = decodeNpdu(bytes, &error);
    return npdu ? describe(*npdu) : std::string("bad NPDU: ") + toString(error);
}

std::string describeBipDatagram(std::span<const uint8_t> datagram) {
    BvlcError error;
    const auto frame = decodeBvlc(datagram, &error);
    // A three-byte datagram gives "bad BVLC (shorter than a BVLC header, 3 bytes)".
    if (!frame)
        return std::string("bad BVLC (") + toString(error) + ", " + std::to_string(datagram.size()) + " bytes)";
    std::string s = functionName(frame->function);
    switch (static_cast<BvlcFunction>(frame->function)) {
    case BvlcFunction::ForwardedNpdu:
        // Only this function carries a separate original source; it is added first, then the
        // fall-through appends the NPDU as for the other carriers.
        s += " from " + toString(frame->originalSource);
        [[fallthrough]];
    case BvlcFunction::OriginalUnicastNpdu:
    case BvlcFunction::OriginalBroadcastNpdu:
    case BvlcFunction::DistributeBroadcastToNetwork:
        s += " " + describeNpdu(frame->npdu);
        break;
    case BvlcFunction::Result:
        // Printed in decimal, so kWriteBdtNak (0x0010) shows as 16.
        s += " " + std::to_string(frame->resultCode);
        break;
    case BvlcFunction::RegisterForeignDevice:
        s += " ttl " + std::to_string(frame->ttl);
        break;
    case BvlcFunction::DeleteFdtEntry:
        s += " " + toString(frame->deleteAddress);
        break;
    case BvlcFunction::WriteBdt:
    case BvlcFunction::ReadBdtAck:
    case BvlcFunction::ReadFdtAck:
        // decodeBvlc() has accepted only multiples of 10, so the division is exact: 30 bytes read
        // as 3 entries.
        s += " " + std::to_string(frame->table.size() / 10) + " entries";
        break;
    // Read-BDT and Read-FDT have no payload, so the name alone is the description.
    default:
        break;
    }
    return s;
}

std::string bipTraceLine(bool received, int port, const BipAddress& peer, std::span<const uint8_t> datagram) {
    return std::string(received ? "RX" : "TX") + " port " + std::to_string(port) + " " + toString(peer) + " " +
           describeBipDatagram(datagram);
}

} // namespace stavik::net

#include "net/mstp_frame_codec.h"

namespace stavik::net {

std::string mstpTraceLine(bool received, int port, const MstpFrame& f) {
    std::string s = std::string(received ? "RX" : "TX") + " port " + std::to_string(port) + " MS/TP " +
                    mstpFrameTypeName(f.type) + " " + std::to_string(f.source) + "->" + std::to_string(f.destination);
    // Only these two types are treated as carrying an NPDU; for other types f.data is left out, as
    // decoding it would add a misleading summary.
    if (f.type == static_cast<uint8_t>(MstpFrameType::DataExpectingReply) ||
        f.type == static_cast<uint8_t>(MstpFrameType::DataNotExpectingReply))
        s += " " + describeNpdu(f.data);
    return s;
}

} // namespace stavik::net

#include "net/ptp_frame_codec.h"

namespace stavik::net {

std::string ptpTraceLine(bool received, int port, uint8_t type, std::span<const uint8_t> data) {
    std::string s = std::string(received ? "RX" : "TX") + " port " + std::to_string(port) + " PTP " +
                    ptpFrameTypeName(type);
    // Data0 and Data1 both carry an NPDU, so both get a summary; for other types data is ignored.
    if (type == static_cast<uint8_t>(PtpFrameType::Data0) || type == static_cast<uint8_t>(PtpFrameType::Data1))
        s += " " + describeNpdu(data);
    return s;
}

} // namespace stavik::net
