// The pass's property writes reach the running stack in one call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../bacnet/device_fixture.h"
#include "engine/gateway/property_batch.h"

namespace {

using PropertyBatch = ProgramHome;

// Builds a REAL write for device instance 0, the device these tests start. The tag and the union
// member have to agree, because the tag tells which member of the value is in use.
PropertyWrite Real(int32_t type, int32_t instance, int32_t property, float value) {
    PropertyWrite write{0, type, instance, property, {}};
    write.Value.tag = STAVIK_TYPE_REAL;
    write.Value.u.real = value;
    return write;
}

PropertyWrite Enumerated(int32_t type, int32_t instance, int32_t property, uint32_t value) {
    PropertyWrite write{0, type, instance, property, {}};
    write.Value.tag = STAVIK_TYPE_ENUMERATED;
    write.Value.u.enumerated = value;
    return write;
}

TEST_F(PropertyBatch, UnorderedWritesLandAndTheLaterOfTwoWins) {
    CBACnetServer server;
    WriteDeviceFile(server, 0, "Halvorn OPC Client", {LoopbackPort(FreeUdpPort())});
    ASSERT_EQ(server.StartDevice(false), 0);
    // The insert call takes char* and not const char*, so the texts are writable arrays instead of
    // string literals.
    char av9[] = "0;2;9;AV 9;";
    char av7[] = "0;2;7;AV 7;";
    char bv3[] = "0;5;3;BV 3;";
    char* texts[] = {av9, av7, bv3};
    int32_t results[3] = {-1, -1, -1};
    ASSERT_EQ(stavik_insert_object(texts, results, 3), 0);

    // The writes follow no order of type, instance or property. Object 2,7 gets property 85 twice,
    // first 1.0 and later 42.5, so only 42.5 may remain.
    const std::vector<PropertyWrite> writes = {
        Enumerated(5, 3, 85, 1), Real(2, 9, 85, 9.5f), Real(2, 7, 85, 1.0f),
        Enumerated(2, 7, 103, 7), Real(2, 7, 85, 42.5f), Enumerated(2, 9, 103, 0),
    };
    EXPECT_EQ(WritePropertyBatch(writes), 0);
    EXPECT_EQ(ReadText(0, 2, 7, 85), "42.5");
    EXPECT_EQ(ReadText(0, 2, 9, 85), "9.5");
    EXPECT_EQ(ReadText(0, 2, 7, 103), "7");
    EXPECT_EQ(ReadText(0, 2, 9, 103), "0");
    EXPECT_EQ(ReadText(0, 5, 3, 85), "1");

    // An unknown object fails the call; the other values still land.
    EXPECT_EQ(WritePropertyBatch({Real(2, 99, 85, 1.0f), Real(2, 9, 85, 3.0f)}), -1);
    EXPECT_EQ(ReadText(0, 2, 9, 85), "3");
    // A write for another device takes the general ordering; the rest still lands.
    PropertyWrite elsewhere = Real(2, 9, 85, 8.0f);
    elsewhere.DeviceInstance = 5;
    // The write for device 5 makes the call return -1. Object 2,7 gets 6.0 before and 2.0 after
    // that write, and 2 must be read back.
    EXPECT_EQ(WritePropertyBatch({Real(2, 7, 85, 6.0f), elsewhere, Real(2, 9, 85, 4.0f), Real(2, 7, 85, 2.0f)}), -1);
    EXPECT_EQ(ReadText(0, 2, 9, 85), "4");
    EXPECT_EQ(ReadText(0, 2, 7, 85), "2");
    // An empty batch counts as success.
    EXPECT_EQ(WritePropertyBatch({}), 0);
    server.StopDevice();
}

// Large enough to be sorted a byte at a time; the instances span three
// bytes of the key and two object types, and a second batch reuses the
// first one's buffers.
TEST_F(PropertyBatch, LargeBatchInReverseOrderLandsWithTheLaterOfTwo) {
    CBACnetServer server;
    WriteDeviceFile(server, 0, "Halvorn OPC Client", {LoopbackPort(FreeUdpPort())});
    ASSERT_EQ(server.StartDevice(false), 0);
    constexpr int kObjects = 600;
    const auto type = [](int i) { return i % 2 ? 5 : 2; };
    // The highest instance is 599 * 6007 = 3598193, or 0x36E771, which fills three bytes and stays
    // below the 22-bit limit of a BACnet instance number.
    const auto instance = [](int i) { return i * 6007; };
    for (int first = 0; first < kObjects; first += 200) {
        std::vector<std::string> texts;
        for (int i = first; i < first + 200; ++i)
            texts.push_back("0;" + std::to_string(type(i)) + ";" + std::to_string(instance(i)) + ";O " +
                            std::to_string(i) + ";");
        // Pointers are taken only once texts is complete, because a push_back that grows the
        // vector would move the strings and leave earlier pointers dangling.
        std::vector<char*> pointers;
        for (std::string& text : texts)
            pointers.push_back(text.data());
        std::vector<int32_t> results(texts.size(), -1);
        ASSERT_EQ(stavik_insert_object(pointers.data(), results.data(), static_cast<int>(texts.size())), 0);
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<PropertyWrite> writes;
        for (int i = kObjects - 1; i >= 0; --i) {
            // Adding round swaps 7 and 0 between the rounds: object 599 gets 7 in round 0 and 0 in
            // round 1, so a value left over from the first batch is noticed.
            writes.push_back(Enumerated(type(i), instance(i), 103, (i + round) % 2 ? 7 : 0));
            if (type(i) == 2)
                writes.push_back(Real(2, instance(i), 85, static_cast<float>(i + round)));
            else
                writes.push_back(Enumerated(5, instance(i), 85, static_cast<uint32_t>(round)));
        }
        writes.push_back(Real(2, instance(300), 85, 0.5f)); // later than the first write of object 300
        EXPECT_EQ(WritePropertyBatch(writes), 0);
        EXPECT_EQ(ReadText(0, 2, 0, 85), std::to_string(round));
        EXPECT_EQ(ReadText(0, 2, instance(598), 85), std::to_string(598 + round));
        EXPECT_EQ(ReadText(0, 5, instance(599), 85), std::to_string(round));
        EXPECT_EQ(ReadText(0, 5, instance(599), 103), round ? "0" : "7");
        // The loop wrote 300 + round to this property earlier in the batch, so 0.5 is read only if
        // two writes of one property keep their given order among the 1201.
        EXPECT_EQ(ReadText(0, 2, instance(300), 85), "0.5");
    }
    server.StopDevice();
}

} // namespace
