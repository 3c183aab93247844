/*
 * Runs a PTP link over a serial port on the I/O loop. Received octets pass from the reader through
 * rx_, which assembles frames, to link_, which calls back to send frames or deliver NPDUs. One
 * timer follows the link's next deadline and is armed again after input, after each tick and after
 * each send. Once closed_ is set, by close() or by a failed line, nothing more is written and the
 * timer stays off.
 */
#include "net/ptp_datalink.h"

#include <algorithm>
#include <chrono>

#include "net/frame_trace.h"

namespace stavik::net {

namespace {
constexpr PtpTime kFrameAbort = 2'000'000; // silence that ends a frame being received
}

std::unique_ptr<PtpDatalink> PtpDatalink::open(IoLoop& loop, int portIndex, const SerialLineConfig& config,
                                               const TraceFn* trace, std::string& error) {
    auto port = openComPort(config.comPort, config.baudRate, error);
    if (!port)
        return nullptr;
    std::unique_ptr<PtpDatalink> link(new PtpDatalink(loop, portIndex, config, std::move(port), trace));
    // The loop's callbacks hold this raw pointer; the destructor's close() removes the watch and
    // the timer, so neither can run on a destroyed link.
    PtpDatalink* self = link.get();
    loop.watchReadable(self->port_->fd(), [self] { self->onReadable(); });
    // Connecting comes before the first armTimer() so that the timer is set from the deadline of a
    // link that is already calling.
    self->link_.connect(self->now());
    self->armTimer();
    return link;
}

PtpDatalink::PtpDatalink(IoLoop& loop, int portIndex, const SerialLineConfig& config,
                         std::unique_ptr<SerialPort> port, const TraceFn* trace)
    : loop_(loop), portIndex_(portIndex), config_(config), port_(std::move(port)), trace_(trace),
      link_(PtpLinkConfig{}, *this), reader_(kFrameAbort) {}

PtpDatalink::~PtpDatalink() { close(); }

void PtpDatalink::close() {
    if (closed_)
        return;
    // Must precede closed_ = true, because write() discards everything once that flag is set and a
    // farewell frame would be lost.
    link_.disconnect(now());
    closed_ = true;
    if (timer_)
        loop_.cancel(timer_);
    timer_ = 0;
    if (port_->fd() >= 0)
        loop_.unwatch(port_->fd());
    port_->close();
}

std::string PtpDatalink::name() const {
    return "PTP Com " + std::to_string(config_.comPort) + " (" + port_->device() + ") " +
           std::to_string(config_.baudRate) + " baud";
}

PtpTime PtpDatalink::now() const { return serialNow(); }

void PtpDatalink::note(const std::string& line) {
    if (trace_ && *trace_)
        (*trace_)("port " + std::to_string(portIndex_) + ": " + line);
}

void PtpDatalink::write(std::span<const uint8_t> bytes) {
    if (!closed_ && !port_->write(bytes))
        note("PTP: cannot write to " + port_->device());
}

void PtpDatalink::sendTrigger() {
    note("PTP: calling the far station");
    write(kPtpTrigger);
}

void PtpDatalink::sendFrame(PtpFrameType type, std::span<const uint8_t> data) {
    const size_t length = encodePtpFrame(tx_, type, data);
    // Zero means the frame could not be encoded; it is neither traced nor sent.
    if (length == 0)
        return;
    if (trace_ && *trace_)
        (*trace_)(ptpTraceLine(false, portIndex_, static_cast<uint8_t>(type), data));
    write(std::span<const uint8_t>(tx_.data(), length));
}

void PtpDatalink::deliver(std::span<const uint8_t> npdu) {
    // The line has a single peer without an address, so the source MAC is empty and nothing counts
    // as broadcast.
    if (receiver_)
        receiver_({}, npdu, false);
}

void PtpDatalink::onReadable() {
    const auto result = reader_.drain(*port_, [this](std::span<const uint8_t> octets, PtpTime t, bool afterSilence) {
        // A frame cannot continue across the silence, so the receiver starts afresh before it sees
        // the new octets.
        if (afterSilence)
            rx_.abort();
        // A handler called from this loop may close the port, so closed_ is tested before each
        // octet and the rest of the batch is dropped.
        for (size_t i = 0; i < octets.size() && !closed_; ++i) {
            switch (rx_.feed(octets[i])) {
            case PtpFrameReceiver::Event::ValidFrame:
                if (trace_ && *trace_)
                    (*trace_)(ptpTraceLine(true, portIndex_, rx_.frame().type, rx_.frame().data));
                link_.onFrame(rx_.frame(), t);
                break;
            case PtpFrameReceiver::Event::InvalidFrame:
                note(std::string("PTP: damaged frame: ") + toString(rx_.lastError()));
                link_.onInvalidFrame(t);
                break;
            case PtpFrameReceiver::Event::Trigger: link_.onTrigger(t); break;
            case PtpFrameReceiver::Event::None: break;
            }
        }
        return !closed_;
    });
    if (result == SerialLineReader::Result::Failed) {
        note("PTP: the serial line " + port_->device() + " failed; the port stops");
        // Set by hand instead of calling close(), which would first try to say goodbye on the dead
        // line. A later close() then returns at once.
        closed_ = true;
        loop_.unwatch(port_->fd());
        if (timer_)
            loop_.cancel(timer_);
        timer_ = 0;
        port_->close();
        return;
    }
    if (result == SerialLineReader::Result::Drained)
        armTimer();
}

void PtpDatalink::armTimer() {
    if (closed_)
        return;
    if (timer_)
        loop_.cancel(timer_);
    timer_ = loop_.runAfter(serialTimerDelay(link_.nextDeadline(), now()), [this] {
        // This timer has fired, so its id is cleared before armTimer() could try to cancel it.
        timer_ = 0;
        if (closed_)
            return;
        link_.tick(now());
        armTimer();
    });
}

// The destination is ignored since there is only one far station. True means queued, not
// delivered; the timer is armed again because the new NPDU may change the deadline.
bool PtpDatalink::send(std::span<const uint8_t>, std::span<const uint8_t> npdu) {
    if (closed_)
        return false;
    const bool ok = link_.enqueue(npdu, now());
    if (!ok)
        note("PTP: NPDU dropped (queue full or too long)");
    armTimer();
    return ok;
}

} // namespace stavik::net
