/*
 * Reads a serial line until it is empty, stamping each chunk with the steady clock, and turns due
 * times into timer delays.
 */
#include "net/serial_line_reader.h"

#include <algorithm>
#include <array>

namespace stavik::net {

SerialTime serialNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// 1 and 1000 microseconds both give 1 ms, 1001 gives 2, and a due time already past gives 0.
std::chrono::milliseconds serialTimerDelay(SerialTime due, SerialTime now) {
    return std::chrono::milliseconds((std::max<SerialTime>(0, due - now) + 999) / 1000);
}

SerialLineReader::Result SerialLineReader::drain(SerialPort& port, const OnChunk& onChunk) {
    std::array<uint8_t, 512> buffer;
    for (;;) {
        const long n = port.read(buffer);
        if (n < 0)
            return Result::Failed;
        if (n == 0)
            return Result::Drained;
        const SerialTime t = serialNow();
        // lastOctet_ outlives the call, so silence between two drains counts too. It is updated
        // before onChunk runs, so the comparison must come first.
        const bool afterSilence = t - lastOctet_ > frameAbort_;
        lastOctet_ = t;
        if (!onChunk(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), t, afterSilence))
            return Result::Stopped;
    }
}

} // namespace stavik::net
