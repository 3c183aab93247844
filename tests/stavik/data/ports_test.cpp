/*
 * Exercises connect string buffers, the machine's network interfaces and the clearing of request
 * and event data through the library's C interface. The buffer test works on a local port table,
 * allocating, replacing and destroying strings entry by entry. The interface test asks the running
 * machine, so it depends on a loopback adapter and address being present. The last test fills
 * structures with data first, so that clearing them has a visible effect.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "stavik.h"

namespace {

TEST(ConnectStrings, BuffersPerEntry) {
    std::vector<StavikPortEntry> entries(STAVIK_MAX_PORTS);
    char* first = stavik_allocate_connect_string(entries.data(), 0, STAVIK_CONNECT_STRING_SIZE);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(entries[0].connect_string, first);
    // The buffer has to arrive zeroed. The fill below leaves out the last byte, which therefore
    // stays the terminating zero.
    for (int i = 0; i < STAVIK_CONNECT_STRING_SIZE; ++i) ASSERT_EQ(first[i], 0);
    std::memset(first, 'x', STAVIK_CONNECT_STRING_SIZE - 1);
    // A second allocation for the same entry replaces the buffer without leaking it.
    char* again = stavik_allocate_connect_string(entries.data(), 0, STAVIK_CONNECT_STRING_SIZE);
    EXPECT_EQ(entries[0].connect_string, again);
    // The last valid index works, also with a smaller size; the two calls below step just outside
    // the table on either side and must give null.
    EXPECT_NE(stavik_allocate_connect_string(entries.data(), STAVIK_MAX_PORTS - 1, 16), nullptr);
    EXPECT_EQ(stavik_allocate_connect_string(entries.data(), STAVIK_MAX_PORTS, 2056), nullptr);
    EXPECT_EQ(stavik_allocate_connect_string(entries.data(), -1, 2056), nullptr);
    stavik_destroy_connect_string(entries.data(), 0);
    EXPECT_EQ(entries[0].connect_string, nullptr);
    // Entry 0 is already null here, so destroying all strings has to cope with entries that have
    // no buffer.
    stavik_destroy_connect_strings(entries.data());
    for (const auto& entry : entries) EXPECT_EQ(entry.connect_string, nullptr);
}

TEST(Interfaces, AdaptersAndAddressesOfThisMachine) {
    StavikAdapter adapters[16];
    char error[STAVIK_CONNECT_STRING_SIZE] = {};
    ASSERT_EQ(stavik_get_adapters(adapters, 16, error), 0) << error;
    bool sawLoopback = false;
    for (int i = 0; i < 16; ++i) {
        // A negative index marks a slot without an adapter; a used slot carries its own position
        // as index.
        if (adapters[i].index < 0) continue;
        EXPECT_EQ(adapters[i].index, i);
        EXPECT_GT(std::strlen(adapters[i].name), 0u);
        sawLoopback = sawLoopback || std::string(adapters[i].name) == "lo";
    }
    // The loopback adapter is expected under its Linux name, lo.
    EXPECT_TRUE(sawLoopback);
    // A missing adapter array must fail and also leave a message in the error buffer.
    EXPECT_NE(stavik_get_adapters(nullptr, 16, error), 0);
    EXPECT_GT(std::strlen(error), 0u);

    StavikIpAddress* addresses = nullptr;
    int count = 0;
    ASSERT_EQ(stavik_get_ip_addresses(&addresses, &count), 0);
    bool sawLocal = false;
    for (int i = 0; i < count; ++i) {
        const uint8_t* a = addresses[i].address;
        const uint8_t* m = addresses[i].mask;
        if (a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1) sawLocal = m[0] == 255 && m[1] == 0;
    }
    EXPECT_TRUE(sawLocal);
    stavik_free_ip_addresses(addresses);
}

TEST(RequestParts, ClearingReleasesOwnedData) {
    // The password is allocated with the library's own allocator because clearing the request has
    // to release it.
    auto* request = static_cast<StavikReinitializeRequest*>(stavik_malloc(sizeof(StavikReinitializeRequest)));
    request->password.data = static_cast<char*>(stavik_malloc(4));
    request->password.length = 4;
    request->pending = 1;
    stavik_initialize_data(&request->error, STAVIK_TYPE_LIST_ANY);
    stavik_ClearReinitializeDeviceRequest(request);
    // The error part gets a clear call of its own before its tag is checked.
    stavik_ClearBACnetError(&request->error);
    EXPECT_EQ(request->password.data, nullptr);
    EXPECT_EQ(request->pending, 0);
    EXPECT_EQ(request->error.tag, 0u);
    stavik_free(request);

    StavikEventStack* stack = nullptr;
    ASSERT_EQ(stavik_create_event_message_stack(&stack), 0);
    // Filled with a nonzero pattern so that the zeros compared below can only come from the clear
    // call, over all 2112 bytes.
    std::vector<uint8_t> message(2112, 0xEE);
    stavik_clear_event_message(message.data());
    EXPECT_EQ(message, std::vector<uint8_t>(2112, 0));
    stavik_destroy_event_message_stack(stack);
}

}  // namespace
