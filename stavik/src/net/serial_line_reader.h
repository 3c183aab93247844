// The receive side of a serial line on the I/O loop, as the MS/TP and PTP
// datalinks share it: what the line holds is read in chunks, each stamped
// with the time it was read and whether the line was silent for longer than
// a frame may pause before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "net/serial_port.h"

namespace stavik::net {

using SerialTime = int64_t; // microseconds on the steady clock

SerialTime serialNow();
// A timer delay for the I/O loop's millisecond timers, rounded up: a timer a
// little late is harmless, one early fires again.
std::chrono::milliseconds serialTimerDelay(SerialTime due, SerialTime now);

class SerialLineReader {
public:
    enum class Result { Drained, Stopped, Failed };
    // onChunk returns false to stop reading (the port closed meanwhile).
    using OnChunk = std::function<bool(std::span<const uint8_t> octets, SerialTime at, bool afterSilence)>;

    explicit SerialLineReader(SerialTime frameAbort) : frameAbort_(frameAbort) {}

    Result drain(SerialPort& port, const OnChunk& onChunk);
    SerialTime lastOctet() const { return lastOctet_; }

private:
    SerialTime frameAbort_;
    SerialTime lastOctet_ = 0;
};

} // namespace stavik::net
