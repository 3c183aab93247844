// The serial line reader on a pseudo-terminal: chunks, the silence that
// aborts a frame, a stop asked for by the caller, and a line that fails.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/serial_line_reader.h"

using namespace stavik::net;

namespace {

// Feeds a SerialLineReader from the far end of a pseudo-terminal and checks how drain() reports
// what it reads. The test writes at the far end, waits until the port is readable, then drains it
// into a list of these chunks, each with the flag that told whether a silence came before it. The
// steps share one reader and must keep their order, because the flag depends on when the previous
// octets were heard.
struct Chunk {
    std::string octets;
    bool afterSilence;
};

} // namespace

TEST(SerialLineReader, StampsChunksAndTellsASilenceThatAbortsAFrame) {
    int far = -1, near = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&far, &near, name, nullptr, nullptr), 0);
    ::close(near);
    std::string error;
    auto port = SerialPort::open(name, 38400, error);
    ASSERT_TRUE(port) << error;

    SerialLineReader reader(20'000); // 20 ms
    std::vector<Chunk> chunks;
    // Waiting for readability keeps drain() from running before the octets have crossed. None of
    // them is a newline, so the poll succeeds only if the open port is not in canonical mode.
    auto send = [&](const std::string& octets) {
        ASSERT_EQ(::write(far, octets.data(), octets.size()), static_cast<ssize_t>(octets.size()));
        pollfd p{port->fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
    };
    // Returning true lets the reader go on until the line is empty; returning false, as the
    // callback for "e" does, ends the drain with Stopped.
    auto keep = [&](std::span<const uint8_t> o, SerialTime at, bool afterSilence) {
        EXPECT_LE(at, serialNow());
        chunks.push_back({std::string(o.begin(), o.end()), afterSilence});
        return true;
    };

    send("ab");
    EXPECT_EQ(reader.drain(*port, keep), SerialLineReader::Result::Drained);
    send("c");
    EXPECT_EQ(reader.drain(*port, keep), SerialLineReader::Result::Drained);
    // 30 ms is longer than the reader's 20 ms limit, so "d" must be flagged, while "c" followed
    // "ab" at once and must not be.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    send("d");
    EXPECT_EQ(reader.drain(*port, keep), SerialLineReader::Result::Drained);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].octets, "ab");
    EXPECT_TRUE(chunks[0].afterSilence); // nothing heard before
    EXPECT_EQ(chunks[1].octets, "c");
    EXPECT_FALSE(chunks[1].afterSilence);
    EXPECT_EQ(chunks[2].octets, "d");
    EXPECT_TRUE(chunks[2].afterSilence);

    send("e");
    EXPECT_EQ(reader.drain(*port, [](std::span<const uint8_t>, SerialTime, bool) { return false; }),
              SerialLineReader::Result::Stopped);

    // the far end hangs up: the line fails
    ::close(far);
    EXPECT_EQ(reader.drain(*port, keep), SerialLineReader::Result::Failed);
}
