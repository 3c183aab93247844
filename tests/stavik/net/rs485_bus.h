// A pseudo-terminal per node joined by a relay that behaves as an RS-485
// line: what one node sends reaches every other attached node, one sender
// at a time, after the time its octets take at the bus's baud rate.  The
// relay also decodes the frames it carries, for tests to watch the bus.
//
// All nodes share this host's processors, which stations on a real line do
// not: so that the nodes a frame is not for do not wake together with the
// one that must answer it, they hear it half a T_turnaround later (no node
// may send sooner than T_turnaround after a frame, so none can tell).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/mstp_frame_codec.h"

namespace stavik::net::test {

class Rs485Bus {
public:
    using Clock = std::chrono::steady_clock;
    struct Seen {
        uint8_t type, source, destination;
        size_t dataLength;
        Clock::time_point at;    // its octets reached the relay
        Clock::time_point heard; // its last octet reached the node it is for (all nodes, when none known)
    };

    Rs485Bus(size_t nodes, int baud)
        : octet_(std::chrono::microseconds(10'000'000 / baud)),
          bystanderDelay_(std::chrono::microseconds(20'000'000 / baud)) {
        for (size_t i = 0; i < nodes; ++i) {
            Node n;
            char name[128] = {};
            termios raw{};
            ::cfmakeraw(&raw);
            if (::openpty(&n.master, &n.slave, name, &raw, nullptr) != 0)
                continue;
            ::fcntl(n.master, F_SETFL, ::fcntl(n.master, F_GETFL) | O_NONBLOCK);
            n.device = name;
            nodes_.push_back(std::move(n));
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Rs485Bus() {
        running_ = false;
        thread_.join();
        for (auto& n : nodes_) {
            ::close(n.master);
            ::close(n.slave);
        }
    }
    Rs485Bus(const Rs485Bus&) = delete;
    Rs485Bus& operator=(const Rs485Bus&) = delete;

    bool ok() const { return !nodes_.empty(); }
    const std::string& device(size_t i) const { return nodes_.at(i).device; }
    // Whether node i is on the line; a detached node neither sends nor hears.
    void attach(size_t i, bool on) { nodes_.at(i).attached = on; }

    std::vector<Seen> frames() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t frameCount() const {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    // Waits until test(frames seen from index from on) is true.
    bool waitFor(size_t from, const std::function<bool(const std::vector<Seen>&)>& test,
                 std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            const std::vector<Seen> tail(seen_.begin() + static_cast<long>(std::min(from, seen_.size())), seen_.end());
            return test(tail);
        });
    }

private:
    struct Node {
        int master = -1, slave = -1;
        std::string device;
        std::atomic<bool> attached{false};
        MstpFrameReceiver decoder;
        int station = -1; // learned from the frames it sends
        Node() = default;
        Node(Node&& o) noexcept
            : master(o.master), slave(o.slave), device(std::move(o.device)), attached(o.attached.load()) {}
    };

    void run() {
        ::prctl(PR_SET_TIMERSLACK, 1UL); // octet timing in microseconds, not the default 50 us slack
        std::vector<uint8_t> buffer(4096);
        Clock::time_point busFree = Clock::now();
        while (running_) {
            std::vector<pollfd> fds;
            std::vector<size_t> which;
            for (size_t i = 0; i < nodes_.size(); ++i)
                if (nodes_[i].attached) {
                    fds.push_back({nodes_[i].master, POLLIN, 0});
                    which.push_back(i);
                }
            if (fds.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t k = 0; k < fds.size(); ++k) {
                if (!(fds[k].revents & POLLIN))
                    continue;
                const size_t from = which[k];
                const ssize_t n = ::read(nodes_[from].master, buffer.data(), buffer.size());
                if (n <= 0)
                    continue;
                const std::span<const uint8_t> octets(buffer.data(), static_cast<size_t>(n));
                const size_t firstNew = frameCount();
                const int addressed = record(from, octets);
                // the octets occupy the line for their transmission time
                busFree = std::max(busFree, Clock::now()) + octet_ * n;
                waitUntil(busFree);
                auto deliver = [&](size_t to) {
                    if (to != from && nodes_[to].attached)
                        [[maybe_unused]] ssize_t w = ::write(nodes_[to].master, octets.data(), octets.size());
                };
                if (addressed >= 0) {
                    deliver(static_cast<size_t>(addressed));
                    markHeard(firstNew);
                    std::this_thread::sleep_for(bystanderDelay_);
                }
                for (size_t to = 0; to < nodes_.size(); ++to)
                    if (static_cast<int>(to) != addressed)
                        deliver(to);
                if (addressed < 0)
                    markHeard(firstNew);
            }
        }
    }

    // Sleeps to shortly before t, then spins: a sleeping thread wakes tens of
    // microseconds late, a tenth of an octet at 38400 baud.
    static void waitUntil(Clock::time_point t) {
        std::this_thread::sleep_until(t - std::chrono::microseconds(150));
        while (Clock::now() < t) {
        }
    }

    void markHeard(size_t from) {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (size_t i = from; i < seen_.size(); ++i)
            seen_[i].heard = now;
        changed_.notify_all();
    }

    // Records the frames node from sent; returns the node the last one is for (-1: none known).
    int record(size_t from, std::span<const uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        Node& node = nodes_[from];
        int addressed = -1;
        for (uint8_t b : bytes)
            if (node.decoder.feed(b) == MstpFrameReceiver::Event::ValidFrame) {
                const auto& f = node.decoder.frame();
                seen_.push_back({f.type, f.source, f.destination, f.data.size(), Clock::now(), {}});
                node.station = f.source;
                addressed = -1;
                for (size_t i = 0; i < nodes_.size(); ++i)
                    if (nodes_[i].station == f.destination)
                        addressed = static_cast<int>(i);
            }
        changed_.notify_all();
        return addressed;
    }

    std::chrono::microseconds octet_;
    std::chrono::microseconds bystanderDelay_; // 20 bit times
    std::vector<Node> nodes_;
    std::atomic<bool> running_{true};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

} // namespace stavik::net::test
