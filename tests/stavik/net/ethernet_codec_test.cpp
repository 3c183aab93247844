// 802.3 frames with the BACnet LLC header.
#include "net/ethernet_llc_codec.h"

#include <gtest/gtest.h>

#include <vector>

using namespace stavik::net;
using Bytes = std::vector<uint8_t>;

// Checks 802.3 framing for BACnet by encoding frames, decoding them back, and changing single
// bytes of a good frame to see which error the decoder gives.
TEST(EthernetCodec, EncodesPaddedFramesAndDecodesThemBack) {
    const EthernetMac to = {0x02, 0, 0, 0, 0, 0x0B}, from = {0x02, 0, 0, 0, 0, 0x0A};
    const Bytes npdu = {0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF, 0x10, 0x08};
    Bytes out(kEthernetMaxFrame);
    out.resize(encodeEthernetFrame(out, to, from, npdu));
    ASSERT_EQ(out.size(), kEthernetMinFrame);
    // After the two MACs of 6 bytes comes the length, 0x000B = 11: 3 bytes of LLC header and 8 of
    // NPDU. Padding is not counted, which lets the decoder cut it off.
    EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 17), (Bytes{0x00, 0x0B, 0x82, 0x82, 0x03}));
    EthernetFrame f;
    ASSERT_TRUE(decodeEthernetFrame(out, f));
    EXPECT_EQ(f.destination, to);
    EXPECT_EQ(f.source, from);
    EXPECT_EQ(Bytes(f.npdu.begin(), f.npdu.end()), npdu); // the padding is not part of the NPDU

    // Larger than the largest frame, so the refusal below comes from the NPDU limit and not from a
    // lack of room.
    Bytes room(kEthernetMaxFrame + 10);
    EXPECT_EQ(encodeEthernetFrame(room, to, from, Bytes(kEthernetMaxNpdu + 1)), 0u);
    EXPECT_EQ(encodeEthernetFrame(room, to, from, Bytes(kEthernetMaxNpdu)), kEthernetMaxFrame);
}

TEST(EthernetCodec, RejectsFramesThatAreNotBacnetLlc) {
    Bytes good(kEthernetMaxFrame);
    // The length field here is 3+4 = 7; index 13 in the cases is its low byte.
    good.resize(encodeEthernetFrame(good, kEthernetBroadcast, {2, 0, 0, 0, 0, 1}, Bytes{0x01, 0x00, 0x10, 0x08}));
    struct Case {
        size_t index;
        uint8_t value;
        EthernetDecodeError error;
    } cases[] = {{12, 0x08, EthernetDecodeError::NotLengthField}, // 0x0800: IPv4
                 {13, 0xFF, EthernetDecodeError::BadLength},      // longer than the frame
                 {13, 0x02, EthernetDecodeError::BadLength},      // no room for the LLC header
                 {14, 0xAA, EthernetDecodeError::NotBacnetLlc},   // SNAP
                 {16, 0x13, EthernetDecodeError::NotBacnetLlc}};
    for (const auto& c : cases) {
        Bytes bad = good;
        bad[c.index] = c.value;
        EthernetFrame f;
        EthernetDecodeError e{};
        EXPECT_FALSE(decodeEthernetFrame(bad, f, &e)) << c.index;
        EXPECT_EQ(e, c.error) << c.index;
    }
    EthernetFrame f;
    EthernetDecodeError e{};
    // The header needs 14+3 = 17 bytes, so 16 cut it inside the LLC part.
    EXPECT_FALSE(decodeEthernetFrame(Bytes(good.begin(), good.begin() + 16), f, &e));
    EXPECT_EQ(e, EthernetDecodeError::Truncated);
}
