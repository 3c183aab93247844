/*
 * Checks how port connect strings are stored in a fixed array of entries, and how the exported
 * kelvane functions behave in a process that has no display. The writers build a string from a
 * port description and put it in the first free entry, returning 0, or -1 with the array left as
 * it was. The export tests remove the display variables first, then check that the editors cancel
 * with -1 and that error text reaches the shared log.
 */
#include "portconfig/connect_string.h"
#include "portconfig/kelvane.h"

#include "platform/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A zero-filled port entry array, freed with the stack's own function.
struct PortEntries {
    // Zeroing makes each connect_string null, which the writers take as a free entry.
    StavikPortEntry entries[STAVIK_MAX_PORTS] = {};
    // Keep a single owner: a copy of this struct would hold the same pointers and release them a
    // second time.
    ~PortEntries() { stavik_destroy_connect_strings(entries); }
    // The text and its terminator must fit STAVIK_CONNECT_STRING_SIZE, since strcpy does not
    // check. A failed ASSERT leaves only this function, not the test that called it.
    void Fill(int index, const char* text) {
        char* buffer = stavik_allocate_connect_string(entries, index, STAVIK_CONNECT_STRING_SIZE);
        ASSERT_NE(buffer, nullptr);
        std::strcpy(buffer, text);
    }
};

// Entry 0 is taken, entry 1 is empty and the rest are null, so the three writes must land in 1, 2
// and 3 in that order.
TEST(PortEntryWriters, TakeTheFirstMissingOrEmptyEntry) {
    PortEntries p;
    p.Fill(0, "TYPE=BACNETIP;NETWORK=1;");
    p.Fill(1, ""); // an empty buffer counts as free
    ASSERT_EQ(WriteKelvaneEthernetPort(p.entries, {2, 0, "E"}), 0);
    EXPECT_STREQ(p.entries[1].connect_string, "TYPE=BACNETETHERNET;NETWORK=2;NIC=0;DESCRIPTION=E;");
    ASSERT_EQ(WriteKelvanePtpPort(p.entries, {3, 1, 9600, "P"}), 0);
    EXPECT_EQ(GetPortType(p.entries[2].connect_string), PortType::BacnetPtp);
    ASSERT_EQ(WriteKelvaneMstpPort(p.entries, {4, 1, 76800, 1, 1, 127, "M"}), 0);
    EXPECT_EQ(GetConnectInt(p.entries[3].connect_string, "BAUDRATE"), 76800);
    EXPECT_STREQ(p.entries[0].connect_string, "TYPE=BACNETIP;NETWORK=1;");
}

TEST(PortEntryWriters, FullTableOrUnstorableTextWritesNothing) {
    PortEntries p;
    // Every entry must be taken; a single free one would let the write below succeed.
    for (int i = 0; i < STAVIK_MAX_PORTS; ++i)
        p.Fill(i, "TYPE=BACNETAPI;");
    KelvaneIpPort ip;
    EXPECT_EQ(WriteKelvaneIpPort(p.entries, ip), -1);
    for (const auto& e : p.entries)
        EXPECT_STREQ(e.connect_string, "TYPE=BACNETAPI;");

    PortEntries empty;
    // A semicolon ends a pair in a connect string, so a description containing one cannot be
    // stored.
    ip.description = "bad;text";
    EXPECT_EQ(WriteKelvaneIpPort(empty.entries, ip), -1);
    // Still null: the refusal comes before any buffer is left in the entry.
    EXPECT_EQ(empty.entries[0].connect_string, nullptr);
    // The size includes the terminator, so a text of exactly that length is refused and one
    // character less fits.
    EXPECT_EQ(StoreInFreePortEntry(empty.entries, std::string(STAVIK_CONNECT_STRING_SIZE, 'x')), -1);
    EXPECT_EQ(StoreInFreePortEntry(empty.entries, std::string(STAVIK_CONNECT_STRING_SIZE - 1, 'x')), 0);
    EXPECT_EQ(std::strlen(empty.entries[0].connect_string), size_t{STAVIK_CONNECT_STRING_SIZE - 1});
}

// A process without any application object and without a display.
void WithoutDisplay() {
    // Changes the environment of the whole process, so it also holds for tests that run later.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

TEST(KelvaneExports, VersionAndPortErrorText) {
    WithoutDisplay();
    EXPECT_STREQ(kelvane_version(), "1.0.0");
    // The library and the program share one log: the sink set here sees the
    // library's line.
    std::vector<std::string> shown;
    // The sink refers to a local vector and must be removed before that goes out of scope.
    SetLogSink([&](const std::string& line) { shown.push_back(line); });
    EXPECT_EQ(kelvane_display_port_error_ex("Error returned from Port : \nUDP port in use\n"), 0);
    EXPECT_EQ(kelvane_display_port_error_ex(nullptr), 0);
    SetLogSink(nullptr);
    // One trailing newline is dropped and the inner one kept; a null text is logged as an empty
    // line.
    EXPECT_EQ(shown, (std::vector<std::string>{"Error returned from Port : \nUDP port in use", ""}));
}

TEST(KelvaneExports, WithoutADisplayTheEditorsCancelAndChangeNothing) {
    WithoutDisplay();
    CBACnetCharacterString name;
    ASSERT_EQ(name.Set("Unchanged"), 0);
    int instance = 5, timeout = 100, segment = 200, retries = 9;
    // On cancel the name buffer and the four numbers passed by pointer must keep what the caller
    // put in.
    EXPECT_EQ(kelvane_edit_device_ex(name.Get(), &instance, &timeout, &segment, &retries), -1);
    EXPECT_STREQ(name.Text(), "Unchanged");
    EXPECT_EQ(std::vector<int>({instance, timeout, segment, retries}), std::vector<int>({5, 100, 200, 9}));

    CSequenceOfCharacterString list;
    ASSERT_EQ(list.Append("TYPE=BACNETIP;NETWORK=1;"), 0);
    EXPECT_EQ(kelvane_edit_ports_ex(list), -1);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_STREQ(list.Element(0).Text(), "TYPE=BACNETIP;NETWORK=1;");
    CBACnetLocalDevice device;
    EXPECT_EQ(kelvane_edit_device_ex1(device), -1);
    EXPECT_EQ(kelvane_edit_ports_ex1(device), -1);

    // A display named but not there: no application is made (Qt would end
    // the process), the editors cancel.
    setenv("DISPLAY", ":7391", 1);
    setenv("WAYLAND_DISPLAY", "wayland-7391", 1);
    EXPECT_EQ(kelvane_edit_ports_ex1(device), -1);
    // The made-up display names would otherwise stay set for whatever runs next in this process.
    WithoutDisplay();
}

} // namespace
