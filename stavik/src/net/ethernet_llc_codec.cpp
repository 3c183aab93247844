/*
 * Builds and parses 802.3 frames that carry an NPDU behind a three-byte LLC header. Both
 * directions use fixed offsets: addresses at 0 to 11, length at 12, LLC at 14 and the NPDU at 17.
 * The length field counts LLC and NPDU but not padding, which is how the decoder finds where the
 * NPDU ends. Decoded NPDUs are spans into the input buffer.
 */
#include "net/ethernet_llc_codec.h"

#include <algorithm>

namespace stavik::net {

namespace {
constexpr uint8_t kBacnetSap = 0x82;
constexpr uint8_t kUnnumberedInformation = 0x03;
} // namespace

const char* toString(EthernetDecodeError e) {
    switch (e) {
    case EthernetDecodeError::None: return "no error";
    case EthernetDecodeError::Truncated: return "truncated frame";
    case EthernetDecodeError::NotLengthField: return "an EtherType, not an 802.3 length";
    case EthernetDecodeError::BadLength: return "length field beyond the frame";
    case EthernetDecodeError::NotBacnetLlc: return "not a BACnet LLC frame";
    }
    return "?";
}

size_t encodeEthernetFrame(std::span<uint8_t> out, const EthernetMac& destination, const EthernetMac& source,
                           std::span<const uint8_t> npdu) {
    if (npdu.size() > kEthernetMaxNpdu)
        return 0;
    // A 10-byte NPDU needs 27 bytes and is raised to 60, while its length field says 13.
    const size_t length = std::max(kEthernetHeaderSize + npdu.size(), kEthernetMinFrame);
    if (out.size() < length)
        return 0;
    std::copy(destination.begin(), destination.end(), out.begin());
    std::copy(source.begin(), source.end(), out.begin() + 6);
    const size_t llcLength = 3 + npdu.size();
    out[12] = static_cast<uint8_t>(llcLength >> 8);
    out[13] = static_cast<uint8_t>(llcLength);
    out[14] = kBacnetSap;
    out[15] = kBacnetSap;
    out[16] = kUnnumberedInformation;
    std::copy(npdu.begin(), npdu.end(), out.begin() + kEthernetHeaderSize);
    // The caller may reuse its buffer, so the padding is zeroed to keep bytes of an earlier frame
    // off the wire.
    std::fill(out.begin() + static_cast<long>(kEthernetHeaderSize + npdu.size()),
              out.begin() + static_cast<long>(length), 0);
    return length;
}

bool decodeEthernetFrame(std::span<const uint8_t> bytes, EthernetFrame& frame, EthernetDecodeError* error) {
    auto fail = [&](EthernetDecodeError e) {
        if (error)
            *error = e;
        return false;
    };
    if (bytes.size() < kEthernetHeaderSize)
        return fail(EthernetDecodeError::Truncated);
    const size_t llcLength = size_t(bytes[12]) << 8 | bytes[13];
    // Larger values are EtherTypes, such as 0x0800 for IPv4.
    if (llcLength > 1500)
        return fail(EthernetDecodeError::NotLengthField);
    // The lower bound keeps llcLength - 3 from wrapping below; the upper one keeps the NPDU span
    // inside the input.
    if (llcLength < 3 || 14 + llcLength > bytes.size())
        return fail(EthernetDecodeError::BadLength);
    if (bytes[14] != kBacnetSap || bytes[15] != kBacnetSap || bytes[16] != kUnnumberedInformation)
        return fail(EthernetDecodeError::NotBacnetLlc);
    // The output is filled only after the checks pass, so a refused frame leaves it untouched.
    std::copy_n(bytes.begin(), 6, frame.destination.begin());
    std::copy_n(bytes.begin() + 6, 6, frame.source.begin());
    frame.npdu = bytes.subspan(kEthernetHeaderSize, llcLength - 3);
    if (error)
        *error = EthernetDecodeError::None;
    return true;
}

} // namespace stavik::net
