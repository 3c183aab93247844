// OPC UA client against a local node-opcua server with N items changing
// every 100 ms: time to enumerate the items with their types, notifications
// per second delivered to the listener, CPU per 1000 notifications, and the
// time from the server being back to values resuming.  The server's own
// rate limits the first figures, so the client's decoding capacity (Publish
// response to VARIANTs, one core) is measured on its own as well.
//
//   bench_wtclient_ua [items=10000] [seconds=10] [reference] [servers=K]
//
// With "reference" the node-opcua client of tests/interop/opcua/bench_client.js
// first subscribes to the same server on its own and prints its figures.
// With servers=K (K > 1) the items are then split over K node-opcua servers,
// one connection each, for the client's sustained rate: total notifications
// per second, CPU per 1000, and each server's own delivered rate and CPU so
// that a server falling behind shows.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/wtclient/ua/interop/ua_test_server.h"
#include "ua/services.h"
#include "ua/ua_backend.h"
#include "ua/value_mapping.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts what the backend reports while the benchmark polls the counters from its own thread,
// hence the atomics. Each change raises the total and then either good (quality 192) or bad; the
// reconnect test relies on that split.
struct Counter : wt::BackendListener {
    std::atomic<uint64_t> changes{0}, good{0}, bad{0};
    void onDataChange(int32_t, int32_t, const VARIANT&, FILETIME, uint32_t quality) override {
        changes.fetch_add(1, std::memory_order_relaxed);
        (quality == 192 ? good : bad).fetch_add(1, std::memory_order_relaxed);
    }
    void onShutdown() override {}
    std::atomic<bool> up{false};
    void onConnectionState(bool isUp, const std::string&) override { up = isUp; }
};

// Covers this process alone. The node-opcua servers are processes of their own and are measured
// through ProcessCpuSeconds.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Tests the condition before the deadline, so one that already holds returns true at once. It
// polls every 5 ms, which is the grain of the times measured with it.
template <class F> bool WaitUntil(F&& f, double seconds) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!f()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// CPU seconds used so far by process pid (user + system), -1 if unknown.
double ProcessCpuSeconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last one. A process that is gone leaves the text empty and gives
    // -1.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command: state is field 3, utime 14, stime 15.
    const char* p = text.c_str() + close + 1;
    unsigned long long utime = 0, stime = 0;
    // The skipped conversions are fields 3 to 13: one character, five signed and five unsigned
    // numbers. They do not count in sscanf's result, so success is 2.
    if (std::sscanf(p, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    // Clock ticks to seconds: 250 ticks at 100 per second are 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Subscribes items "Bench.Item0".. of the backend's server in group 1 at 100 ms
// and returns the revised rate; wait on the counter for the first values.
uint32_t SubscribeBench(wt::ServerBackend& backend, int items, int32_t firstHandle) {
    // Handed to addGroup as a variable and returned afterwards, so the caller prints the rate the
    // backend left in it.
    uint32_t rate = 100;
    float deadband = 0;
    backend.addGroup(1, rate, deadband);
    for (int k = 0; k < items; ++k)
        backend.addItem(1, firstHandle + k, "ns=2;s=Bench.Item" + std::to_string(k));
    return rate;
}

// Items split over `servers` node-opcua servers, one connection each.
bool RunServers(int items, int seconds, int servers) {
    // Whole division: 10,000 items on 3 servers are 3,333 each and the odd one is dropped. The
    // totals below use per * servers for that reason.
    int per = items / servers;
    // Members are destroyed in reverse order, so the backend goes before the counter it reports to
    // and before the server it talks to. Keep that order.
    struct Peer {
        std::unique_ptr<uatest::TestServer> server;
        Counter counter;
        std::unique_ptr<wt::ServerBackend> backend;
    };
    // Peers are held by pointer because each backend has been given the address of its counter,
    // which must not move when the vector grows.
    std::vector<std::unique_ptr<Peer>> peers;
    for (int s = 0; s < servers; ++s) {
        auto peer = std::make_unique<Peer>();
        peer->server = std::make_unique<uatest::TestServer>(
            std::vector<std::string>{"--bench", std::to_string(per), "--rate", "100"});
        if (!peer->server->start()) {
            std::fprintf(stderr, "node-opcua server %d did not start\n", s + 1);
            return false;
        }
        wt::ua::BackendOptions options;
        options.client.endpointUrl = peer->server->url();
        options.reconnectMaxMs = 1000;
        peer->backend = wt::ua::MakeUaBackend(options);
        // A true result from connect is not taken as being connected; the listener has to report
        // the connection as up within 15 s.
        if (!peer->backend->connect(&peer->counter) || !WaitUntil([&] { return peer->counter.up.load(); }, 15)) {
            std::fprintf(stderr, "connect to server %d failed\n", s + 1);
            return false;
        }
        peers.push_back(std::move(peer));
    }
    auto t0 = Clock::now();
    // Handles start at s * per, so they do not overlap between servers: with 2,500 items each, the
    // second begins at 2500.
    for (int s = 0; s < servers; ++s)
        SubscribeBench(*peers[s]->backend, per, s * per);
    // Satisfied once each server has delivered as many changes as it has items. A timeout is
    // printed and the measurement goes on.
    bool first = WaitUntil(
        [&] {
            for (const auto& peer : peers)
                if (peer->counter.changes < static_cast<uint64_t>(per))
                    return false;
            return true;
        },
        30);
    std::printf("servers=%d: %d x %d items, first values %s after %.3f s\n", servers, servers, per,
                first ? "all in" : "NOT all in", Since(t0));

    // Lets the burst of first values pass before the baselines are taken.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<uint64_t> c0(peers.size());
    std::vector<double> s0(peers.size());
    for (size_t s = 0; s < peers.size(); ++s) {
        c0[s] = peers[s]->counter.changes;
        s0[s] = ProcessCpuSeconds(peers[s]->server->pid());
    }
    // Read after the loop over the servers, so the cost of reading their process figures is not
    // charged to the client.
    double cpu0 = CpuSeconds();
    t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double wall = Since(t0);
    double cpu = CpuSeconds() - cpu0;
    double total = 0;
    bool allKeepUp = true;
    for (size_t s = 0; s < peers.size(); ++s) {
        double n = static_cast<double>(peers[s]->counter.changes - c0[s]);
        double serverCpu = ProcessCpuSeconds(peers[s]->server->pid()) - s0[s];
        // At 100 ms an item changes ten times a second: 2,500 items offer 25,000 per second, and a
        // server keeps up from 23,750.
        double offered = per * 10.0;
        bool keepsUp = n / wall >= 0.95 * offered;
        allKeepUp &= keepsUp;
        total += n;
        std::printf("  server %zu: %.0f per second of %.0f offered (%s), server CPU %.0f%% of one core\n", s + 1,
                    n / wall, offered, keepsUp ? "keeps up" : "FALLS BEHIND", 100.0 * serverCpu / wall);
    }
    std::printf("servers=%d notifications: %.0f per second over %.1f s (servers offer %d per second%s)\n", servers,
                total / wall, wall, per * servers * 10, allKeepUp ? "" : ", not all kept up");
    // With 2 s of CPU and 1,000,000 notifications this gives 2 ms per 1000.
    std::printf("servers=%d cpu: %.1f%% of one core, %.3f ms per 1000 notifications\n", servers,
                100.0 * cpu / wall, total > 0 ? 1000.0 * cpu / total * 1000.0 : 0.0);
    // Closes the client side of every connection while the servers are still running; these go
    // afterwards, with the peers.
    for (auto& peer : peers)
        peer->backend.reset();
    return true;
}

// A Publish response body (after the response header) with n Double changes.
std::vector<uint8_t> PublishBody(int n) {
    using namespace wt::ua;
    // Built from the inside out: the notification is encoded into its own buffer first, because
    // the extension object carries it as a finished block of bytes.
    std::vector<uint8_t> dcn;
    Writer d(dcn);
    d.arrayLength(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        d.u32(static_cast<uint32_t>(k + 1));
        DataValue v;
        // These flags tell the encoder which fields are present, so they must agree with what is
        // filled in below.
        v.hasValue = v.hasSourceTime = v.hasServerTime = true;
        v.value = wt::ua::Variant::Of(BuiltinType::Double, k * 0.5);
        v.sourceTime = v.serverTime = 133500000000000000;
        Encode(d, v);
    }
    // The notification's empty list of diagnostics; the decoder expects its length even when there
    // is nothing in it.
    d.arrayLength(0);
    ExtensionObject eo;
    eo.typeId = NodeId::Numeric(0, kDataChangeNotification);
    eo.encoding = ExtensionObject::Encoding::Binary;
    eo.body.assign(dcn.begin(), dcn.end());
    std::vector<uint8_t> body;
    Writer w(body);
    w.u32(1);           // subscription
    w.arrayLength(0);   // available sequence numbers
    w.boolean(false);
    w.u32(1);           // sequence number
    w.i64(0);
    // One notification in the message, the extension object built above. The two empty arrays
    // after it are the results and diagnostics that end the response.
    w.arrayLength(1);
    Encode(w, eo);
    w.arrayLength(0);
    w.arrayLength(0);
    return body;
}

// Needs no server: decodes one prepared body of 10,000 changes over and over for about two
// seconds, so nothing but the client's own work sets the pace.
void DecodeCapacity() {
    std::vector<uint8_t> body = PublishBody(10000);
    uint64_t delivered = 0;
    wt::ua::PublishResult p; // reused, as the client does
    double cpu0 = CpuSeconds();
    auto t0 = Clock::now();
    // The clock is read once per body, so its cost is spread over 10,000 values.
    while (Since(t0) < 2.0) {
        wt::ua::Reader r(body);
        wt::ua::DecodeInto(r, p);
        for (const auto& dc : p.dataChanges) {
            ::Variant v;
            wt::ua::ToVariant(dc, p.boxed, *v.ptr());
            // Counts a value only if it came out with good quality and as a double, so the
            // conversion's result is used and checked.
            delivered += wt::ua::QualityOf(dc.status) == 192 && v.vt() == VT_R8;
        }
    }
    double cpu = CpuSeconds() - cpu0;
    // 20,000,000 values in 2 s of CPU would be 10,000,000 per second and 0.1 ms per 1000.
    std::printf("decode capacity: %.0f notifications per second of one core (%.4f ms CPU per 1000)\n",
                static_cast<double>(delivered) / cpu, 1e6 * cpu / static_cast<double>(delivered));
}

// The node-opcua reference client against url, its output line printed.
void RunReference(const std::string& url, int items, int seconds) {
    // Relies on main having set the variable when it was absent; a std::string cannot be built
    // from a null pointer.
    std::string src = std::getenv("PONTYX_SOURCE_DIR");
    std::string cmd = "NODE_PATH='" + src + "/tests/interop/node_modules' node '" + src +
                      "/tests/interop/opcua/bench_client.js' " + url + " --items " + std::to_string(items) +
                      " --seconds " + std::to_string(seconds) + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) {
        std::fprintf(stderr, "reference client did not start\n");
        return;
    }
    char line[512];
    // Passes on the result line and drops whatever else the script prints.
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "node client:", 12) == 0)
            std::fputs(line, stdout);
    pclose(f);
}

} // namespace

int main(int argc, char** argv) {
    int items = argc > 1 ? std::atoi(argv[1]) : 10000;
    int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    bool reference = false;
    int servers = 1;
    // Items and seconds go by position, so the options are recognised from the third argument on.
    // A server count below 1, or one that is not a number, becomes 1.
    for (int a = 3; a < argc; ++a) {
        std::string arg = argv[a];
        if (arg == "reference")
            reference = true;
        else if (arg.rfind("servers=", 0) == 0)
            servers = std::max(1, std::atoi(arg.c_str() + 8));
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (!std::getenv("PONTYX_SOURCE_DIR")) {
        // Takes the source tree from this file's compiled path: /src/tree/bench/x.cpp gives
        // /src/tree. Done before the first server is created and before RunReference reads the
        // variable.
        std::string here = __FILE__;
        setenv("PONTYX_SOURCE_DIR", here.substr(0, here.rfind("/bench/")).c_str(), 1);
    }
    uatest::TestServer server({"--bench", std::to_string(items), "--rate", "100"});
    if (!server.start()) {
        std::fprintf(stderr, "node-opcua server did not start\n");
        return 1;
    }
    // Runs to its end before our own client connects, so the two do not share the server's
    // capacity.
    if (reference)
        RunReference(server.url(), items, seconds);
    wt::ua::BackendOptions options;
    options.client.endpointUrl = server.url();
    options.reconnectMaxMs = 1000;
    Counter counter;
    auto backend = wt::ua::MakeUaBackend(options);
    if (!backend->connect(&counter) || !WaitUntil([&] { return counter.up.load(); }, 15)) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }

    auto t0 = Clock::now();
    auto ids = backend->browseItems();
    size_t typed = 0;
    for (const auto& id : ids) {
        wt::ItemType type;
        typed += backend->itemType(id, type) ? 1 : 0;
    }
    std::printf("enumerate: %zu items, %zu with types, %.3f s\n", ids.size(), typed, Since(t0));

    // The clock starts before the items are added, so the time printed includes creating the
    // subscription.
    t0 = Clock::now();
    uint32_t rate = SubscribeBench(*backend, items, 0);
    bool first = WaitUntil([&] { return counter.changes >= static_cast<uint64_t>(items); }, 30);
    std::printf("subscribe: %d items, first values %s after %.3f s (revised rate %u ms)\n", items,
                first ? "all in" : "NOT all in", Since(t0), rate);

    std::this_thread::sleep_for(std::chrono::seconds(1));
    uint64_t c0 = counter.changes;
    double cpu0 = CpuSeconds();
    t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double wall = Since(t0);
    double cpu = CpuSeconds() - cpu0;
    double n = static_cast<double>(counter.changes - c0);
    std::printf("notifications: %.0f per second over %.1f s (server offers %d per second)\n", n / wall, wall,
                items * 10);
    std::printf("cpu: %.1f%% of one core, %.3f ms per 1000 notifications\n", 100.0 * cpu / wall,
                n > 0 ? 1000.0 * cpu / n * 1000.0 : 0.0);

    // The loss of the server should turn the items bad, and waiting for as many bad changes as
    // there are items keeps the restart from coming before the client has noticed.
    server.kill();
    WaitUntil([&] { return counter.bad >= static_cast<uint64_t>(items); }, 10);
    // Read after the outage was seen, so good values from the old connection do not count as
    // resumed ones.
    uint64_t goodBefore = counter.good;
    if (!server.start()) {
        std::fprintf(stderr, "server restart failed\n");
        return 1;
    }
    // Timed from the server being up again, so its own start is left out. The backend gets no new
    // call here; it has to reconnect and restore its items by itself.
    t0 = Clock::now();
    bool back = WaitUntil([&] { return counter.good >= goodBefore + static_cast<uint64_t>(items); }, 30);
    std::printf("reconnect: values of all %d items resumed %s %.3f s after the server was back\n", items,
                back ? "in" : "NOT within", Since(t0));
    // The backend is released before the server is stopped, so this stop is not seen as another
    // lost connection.
    backend.reset();
    server.kill();
    // Starts after the single server is gone, so that it takes no CPU from the servers measured
    // here.
    if (servers > 1 && !RunServers(items, seconds, servers))
        return 1;
    DecodeCapacity();
    return 0;
}
