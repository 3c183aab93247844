// MS/TP frame encoding, CRCs and the receive frame state machine.
#include "net/mstp_frame_codec.h"

#include <gtest/gtest.h>

#include <vector>

using namespace stavik::net;
using Bytes = std::vector<uint8_t>;

namespace {
// Encodes into a buffer of the largest frame size and trims it to the length returned; a refused
// frame, length 0, comes out empty.
Bytes frameOf(MstpFrameType type, uint8_t dest, uint8_t src, const Bytes& data = {}) {
    Bytes out(kMstpMaxFrame);
    out.resize(encodeMstpFrame(out, type, dest, src, data));
    return out;
}
} // namespace

TEST(MstpCodec, EncodesKnownCrcs) {
    // Token 0x05 -> 0x10: the CRC register ends at 0x73, its complement 0x8C is sent
    EXPECT_EQ(frameOf(MstpFrameType::Token, 0x10, 0x05), (Bytes{0x55, 0xFF, 0x00, 0x10, 0x05, 0x00, 0x00, 0x8C}));
    // The register starts at 0xFF and takes the five header octets after the preamble: type,
    // destination, source, then the length, high octet first, here 0x0015 = 21.
    uint8_t hcrc = 0xFF;
    for (uint8_t b : {0x06, 0xFF, 0x01, 0x00, 0x15})
        hcrc = mstpHeaderCrc(b, hcrc);
    EXPECT_EQ(static_cast<uint8_t>(~hcrc), 0x8E);
    // data 01 22 30: register 0x42EF, complement 0xBD10 sent low octet first
    const Bytes f = frameOf(MstpFrameType::DataNotExpectingReply, 2, 1, {0x01, 0x22, 0x30});
    // 8 header octets, 3 of data and 2 of CRC, which puts the data CRC at 11 and 12.
    ASSERT_EQ(f.size(), 13u);
    EXPECT_EQ(f[11], 0x10);
    EXPECT_EQ(f[12], 0xBD);
}

TEST(MstpCodec, DecodesWhatItEncodesAndRejectsDamage) {
    const Bytes data = {0x01, 0x04, 0x02, 0x75, 0x01, 0x0C, 0x0C, 0x02, 0x00, 0x00, 0x01, 0x19, 0x55};
    const Bytes good = frameOf(MstpFrameType::DataExpectingReply, 7, 3, data);
    MstpFrame f;
    ASSERT_TRUE(decodeMstpFrame(good, f));
    EXPECT_EQ(f.type, 5);
    EXPECT_EQ(f.destination, 7);
    EXPECT_EQ(f.source, 3);
    EXPECT_EQ(Bytes(f.data.begin(), f.data.end()), data);

    // Index 3 is the destination and 7 the header CRC itself; 9 is the second data octet and the
    // last one, 22, the high octet of the data CRC. A damaged CRC is reported just like damage to
    // what it covers.
    struct Case {
        size_t index;
        MstpDecodeError error;
    } damage[] = {{3, MstpDecodeError::BadHeaderCrc}, {7, MstpDecodeError::BadHeaderCrc},
                  {9, MstpDecodeError::BadDataCrc},   {good.size() - 1, MstpDecodeError::BadDataCrc},
                  {1, MstpDecodeError::BadPreamble}};
    for (const auto& c : damage) {
        Bytes bad = good;
        bad[c.index] ^= 0x10;
        MstpDecodeError e{};
        EXPECT_FALSE(decodeMstpFrame(bad, f, &e)) << c.index;
        EXPECT_EQ(e, c.error) << c.index;
    }
    MstpDecodeError e{};
    EXPECT_FALSE(decodeMstpFrame(Bytes(good.begin(), good.end() - 1), f, &e));
    EXPECT_EQ(e, MstpDecodeError::Truncated);
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(decodeMstpFrame(longer, f, &e));
    EXPECT_EQ(e, MstpDecodeError::TrailingBytes);
    Bytes room(600);
    // With header and CRC this would take 512 octets, which fits in room, so the 0 comes from the
    // limit on data and not from the buffer.
    EXPECT_EQ(encodeMstpFrame(room, MstpFrameType::DataNotExpectingReply, 1, 2, Bytes(502)), 0u);
}

TEST(MstpCodec, ReceiverFindsFramesInNoiseAndSkipsOversizedOnes) {
    Bytes line = {0x00, 0x55, 0x55, 0x13};                      // noise, repeated preamble octet
    const Bytes token = frameOf(MstpFrameType::Token, 4, 3);
    line.insert(line.end(), token.begin(), token.end());
    // a header announcing 600 octets of data (valid header CRC): passed over, then damaged
    Bytes big = frameOf(MstpFrameType::DataNotExpectingReply, 4, 3, Bytes(1));
    // Keeps only the header and sets its length to 0x0258 = 600. The CRC over octets 2 to 6 has to
    // be redone, or the header would be rejected for its CRC before its length mattered.
    big.resize(kMstpHeaderSize);
    big[5] = 0x02;
    big[6] = 0x58;
    uint8_t crc = 0xFF;
    for (size_t i = 2; i < 7; ++i)
        crc = mstpHeaderCrc(big[i], crc);
    big[7] = static_cast<uint8_t>(~crc);
    // 600 data octets and 2 of CRC, all equal to the first preamble octet. Skipping more than
    // these would eat into the poll frame that follows.
    big.resize(kMstpHeaderSize + 602, 0x55);
    line.insert(line.end(), big.begin(), big.end());
    const Bytes pfm = frameOf(MstpFrameType::PollForMaster, 9, 3);
    line.insert(line.end(), pfm.begin(), pfm.end());

    MstpFrameReceiver rx;
    std::vector<uint8_t> types;
    std::vector<MstpDecodeError> errors;
    for (uint8_t b : line) {
        const auto ev = rx.feed(b);
        if (ev == MstpFrameReceiver::Event::ValidFrame)
            types.push_back(rx.frame().type);
        else if (ev == MstpFrameReceiver::Event::InvalidFrame)
            errors.push_back(rx.lastError());
    }
    // The single error belongs to the oversized frame, so the noise in front of the token raises
    // none.
    EXPECT_EQ(types, (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(errors, std::vector<MstpDecodeError>{MstpDecodeError::TooLong});

    // a frame cut off by silence counts as damaged, and the next one is found
    for (size_t i = 0; i < 5; ++i)
        rx.feed(token[i]);
    EXPECT_EQ(rx.abort(), MstpFrameReceiver::Event::InvalidFrame);
    size_t found = 0;
    for (uint8_t b : token)
        found += rx.feed(b) == MstpFrameReceiver::Event::ValidFrame;
    EXPECT_EQ(found, 1u);
}
