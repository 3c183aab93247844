// BVLC and NPDU codecs: round trips and refusal of malformed frames.
#include <gtest/gtest.h>

#include <vector>

#include "net/bvlc_codec.h"
#include "net/npdu_codec.h"

using namespace stavik::net;
using Bytes = std::vector<uint8_t>;

namespace {
// Checks the BVLC and NPDU codecs as plain functions on bytes. An encoder writes into the span it
// is given and returns the length used; encoded() lends it 1600 bytes and cuts the vector to that
// length, so a refusal, returned as 0, would show as an empty frame. Valid frames are compared
// with bytes written out by hand and then decoded back. Malformed ones sit in tables that pair a
// frame with the exact error the decoder must report.
template <typename Encode> Bytes encoded(Encode&& encode) {
    Bytes out(1600);
    out.resize(encode(std::span<uint8_t>(out)));
    return out;
}
} // namespace

TEST(BvlcCodec, EncodesTheFramesOfAnnexJ) {
    // Addresses and ports go out high byte first: this one becomes C0 A8 01 05 BA C0 in the frames
    // below.
    const BipAddress a{0xC0A80105, 0xBAC0};
    const Bytes npdu = {0x01, 0x00, 0x10, 0x08};
    EXPECT_EQ(encoded([&](auto o) { return encodeResult(o, kRegisterForeignDeviceNak); }),
              (Bytes{0x81, 0x00, 0x00, 0x06, 0x00, 0x30}));
    // 300 s is 0x012C, so both bytes of the TTL are in use and a swapped order would show.
    EXPECT_EQ(encoded([&](auto o) { return encodeRegisterForeignDevice(o, 300); }),
              (Bytes{0x81, 0x05, 0x00, 0x06, 0x01, 0x2C}));
    EXPECT_EQ(encoded([&](auto o) { return encodeForwardedNpdu(o, a, npdu); }),
              (Bytes{0x81, 0x04, 0x00, 0x0E, 0xC0, 0xA8, 0x01, 0x05, 0xBA, 0xC0, 0x01, 0x00, 0x10, 0x08}));
    EXPECT_EQ(encoded([&](auto o) { return encodeDeleteFdtEntry(o, a); }),
              (Bytes{0x81, 0x08, 0x00, 0x0A, 0xC0, 0xA8, 0x01, 0x05, 0xBA, 0xC0}));
    // TTL 60 is 0x003C and remaining 85 is 0x0055. One entry takes 10 bytes, which with the header
    // of 4 gives the length 0x0E.
    const FdtEntryWire fd{a, 60, 85};
    EXPECT_EQ(encoded([&](auto o) { return encodeFdtAck(o, std::span(&fd, 1)); }),
              (Bytes{0x81, 0x07, 0x00, 0x0E, 0xC0, 0xA8, 0x01, 0x05, 0xBA, 0xC0, 0x00, 0x3C, 0x00, 0x55}));

    // decoding gives the fields back
    const Bytes fwd = encoded([&](auto o) { return encodeForwardedNpdu(o, a, npdu); });
    const auto f = decodeBvlc(fwd);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->originalSource, a);
    EXPECT_EQ(Bytes(f->npdu.begin(), f->npdu.end()), npdu);
    const Bytes ack = encoded([&](auto o) { return encodeFdtAck(o, std::span(&fd, 1)); });
    EXPECT_EQ(decodeFdtEntries(decodeBvlc(ack)->table), std::vector<FdtEntryWire>{fd});
    // Two entries that differ in address, port and mask, so that a wrong entry size or mixed-up
    // fields cannot pass.
    const BdtEntry bdt[] = {{a, 0xFFFFFF00}, {{0x0A000001, 47809}, 0xFFFFFFFF}};
    const Bytes bdtAck = encoded([&](auto o) { return encodeBdt(o, BvlcFunction::ReadBdtAck, bdt); });
    EXPECT_EQ(decodeBdtEntries(decodeBvlc(bdtAck)->table), std::vector<BdtEntry>(std::begin(bdt), std::end(bdt)));

    // an encoder never overruns a short buffer
    uint8_t small[8];
    // The frame needs 4 header, 6 address and 4 NPDU bytes, 14 in all; with room for 8 the encoder
    // returns 0.
    EXPECT_EQ(encodeForwardedNpdu(small, a, npdu), 0u);
}

TEST(BvlcCodec, RefusesMalformedDatagrams) {
    // The frames are kept right in other respects so that the named error is the one found: the
    // frame with type 0x82, for example, has a correct length.
    const struct {
        Bytes datagram;
        BvlcError error;
    } cases[] = {
        {{}, BvlcError::TooShort},
        {{0x81, 0x0A, 0x00}, BvlcError::TooShort},
        {{0x82, 0x0A, 0x00, 0x05, 0x01}, BvlcError::BadType},
        {{0x81, 0x0A, 0x00, 0x09, 0x01, 0x00}, BvlcError::LengthMismatch},  // claims more than there is
        {{0x81, 0x0A, 0x00, 0x04, 0x01, 0x00}, BvlcError::LengthMismatch},  // claims less
        {{0x81, 0x0A, 0x00, 0x04}, BvlcError::BadPayload},                  // no NPDU
        {{0x81, 0x0D, 0x00, 0x04}, BvlcError::BadFunction},
        {{0x81, 0xFF, 0x00, 0x04}, BvlcError::BadFunction},
        {{0x81, 0x00, 0x00, 0x05, 0x00}, BvlcError::BadPayload},            // result cut
        {{0x81, 0x04, 0x00, 0x09, 1, 2, 3, 4, 5}, BvlcError::BadPayload},   // forwarded address cut
        {{0x81, 0x04, 0x00, 0x0A, 1, 2, 3, 4, 5, 6}, BvlcError::BadPayload}, // forwarded without NPDU
        {{0x81, 0x05, 0x00, 0x07, 0, 60, 0}, BvlcError::BadPayload},        // TTL with trailing byte
        {{0x81, 0x03, 0x00, 0x0D, 1, 2, 3, 4, 5, 6, 7, 8, 9}, BvlcError::BadPayload}, // partial BDT entry
        {{0x81, 0x02, 0x00, 0x05, 0x00}, BvlcError::BadPayload},            // Read-BDT with data
    };
    for (const auto& c : cases) {
        // Prints the frame with a failure, since the cases share the same assertions.
        SCOPED_TRACE(testing::PrintToString(c.datagram));
        // Starts as None, so a decoder that refused without giving a reason would fail the
        // comparison.
        BvlcError error = BvlcError::None;
        EXPECT_FALSE(decodeBvlc(c.datagram, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(NpduCodec, RoutedNpduRoundTrips) {
    Npdu n;
    n.expectingReply = true;
    n.priority = 3;
    n.hasDestination = true;
    n.destination = {5, 1, {0x21}};
    n.hasSource = true;
    n.source = {7, 6, {10, 0, 0, 1, 0xBA, 0xC0}};
    n.hopCount = 200;
    const Bytes apdu = {0x00, 0x05, 0x01, 0x0C};
    n.payload = apdu;
    Bytes out(64);
    out.resize(encodeNpdu(out, n));
    // Control 0x2F is destination (0x20), source (0x08), reply expected (0x04) and priority 3. The
    // hop count belongs to the destination but comes after the source address.
    EXPECT_EQ(out, (Bytes{0x01, 0x2F, 0x00, 0x05, 0x01, 0x21, 0x00, 0x07, 0x06, 10, 0, 0, 1, 0xBA, 0xC0, 200,
                          0x00, 0x05, 0x01, 0x0C}));
    // npciSize counts the header without the payload: 16 bytes here, and 20 with the APDU.
    EXPECT_EQ(out.size(), npciSize(n) + apdu.size());
    const auto d = decodeNpdu(out);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->destination, n.destination);
    EXPECT_EQ(d->source, n.source);
    EXPECT_EQ(d->hopCount, 200);
    EXPECT_EQ(d->priority, 3);
    EXPECT_TRUE(d->expectingReply);
    EXPECT_EQ(Bytes(d->payload.begin(), d->payload.end()), apdu);

    // vendor network messages carry a vendor id after the type
    const Bytes vendor = {0x01, 0x80, 0x90, 0x01, 0x04, 0xAA};
    // 0x80 marks a network message. Type 0x90 lies in the vendor range from 0x80 up, so the next
    // two bytes are the vendor id 0x0104 and 0xAA is left as payload.
    const auto v = decodeNpdu(vendor);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->networkMessage);
    EXPECT_EQ(v->messageType, 0x90);
    EXPECT_EQ(v->vendorId, 0x0104);
    EXPECT_EQ(v->payload.size(), 1u);
}

TEST(NpduCodec, RefusesMalformedNpdus) {
    // Zero length is judged by direction. A destination may have DLEN 0, a broadcast on that
    // network, so that case fails just for its missing hop count; a source with SLEN 0 is a bad
    // address. With DLEN 8 all the bytes are there, so it is the size that is refused.
    const struct {
        Bytes npdu;
        NpduError error;
    } cases[] = {
        {{0x01}, NpduError::Truncated},
        {{0x02, 0x00, 0x10}, NpduError::BadVersion},
        {{0x01, 0x00}, NpduError::Empty},
        {{0x01, 0x20, 0x00, 0x05}, NpduError::Truncated},                // DNET without DLEN
        {{0x01, 0x20, 0x00, 0x05, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0x10}, NpduError::BadAddress}, // DLEN 8
        {{0x01, 0x20, 0x00, 0x05, 0x06, 1, 2}, NpduError::Truncated},    // DADR cut
        {{0x01, 0x20, 0x00, 0x05, 0x00}, NpduError::Truncated},          // no hop count
        {{0x01, 0x20, 0x00, 0x00, 0x00, 0xFF, 0x10}, NpduError::BadAddress}, // DNET 0
        {{0x01, 0x08, 0x00, 0x05, 0x00, 0x10}, NpduError::BadAddress},   // SLEN 0
        {{0x01, 0x08, 0xFF, 0xFF, 0x01, 0x05, 0x10}, NpduError::BadAddress}, // SNET global
        {{0x01, 0x08, 0x00, 0x05, 0x01}, NpduError::Truncated},          // SADR cut
        {{0x01, 0x80}, NpduError::Truncated},                            // message type missing
        {{0x01, 0x80, 0x80, 0x01}, NpduError::Truncated},                // vendor id cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.npdu));
        // Preset for the same reason as in the BVLC test: a refusal must name its error.
        NpduError error = NpduError::None;
        EXPECT_FALSE(decodeNpdu(c.npdu, &error));
        EXPECT_EQ(error, c.error);
    }
}
