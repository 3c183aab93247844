// Resident memory of the real program: pontyx, headless, with the tags that
// automatic creation makes from a simulation server, read from /proc a few
// seconds after the first and the last tag show a good value over BACnet/IP.  The figure
// per tag is the difference to the same program on the small simulation
// server.  Each run has a program directory and a loopback address of its own.
//
//   bench_engine_resident_memory [runs]   (default 3, alternating both servers)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "stavik_bench_client.h"

extern char** environ;

namespace {

constexpr int32_t kDeviceInstance = 4713;
constexpr int kDevicePort = 47808;
constexpr const char* kHugeServer = "Halvorn.Simulation.Huge";
constexpr const char* kSmallServer = "Halvorn.Simulation.1";

// Looks beside the benchmark's own executable, so the current directory does not matter.
std::string ProgramPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pontyx").string();
}

// The figures of one run, in KB as /proc reports them. They stay 0 when nothing was sampled.
struct Memory {
    long rssKb = 0; // VmRSS after the first values, median of samples
    long hwmKb = 0; // the peak
};

// Compares the first word of each line with key, which must include the colon, and skips the rest
// of the line. For "VmRSS: 5120 kB" the result is 5120; it is 0 when the field is absent or the
// process is gone.
long StatusField(pid_t pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    long value = 0;
    while (status >> word) {
        if (word == key) {
            status >> value;
            return value;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// A program directory of its own, with the default log configuration.
class ProgramHome {
public:
    ProgramHome() {
        char dir[] = "/tmp/pontyx_memory_XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("no temporary folder");
        dir_ = dir;
        // The runtime directory gets mode 0700 because the XDG specification demands access for
        // its owner alone.
        std::filesystem::create_directory(dir_ + "/run");
        ::chmod((dir_ + "/run").c_str(), 0700);
        for (const char* name : {"Pontyx.config", "binary_values.txt"})
            std::filesystem::copy_file(std::string(PONTYX_SOURCE_DIR) + "/host/defaults/" + name, dir_ + "/" + name);
        env_ = {"PONTYX_HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_ + "/run"};
        // Inherited values of the three variables set above are dropped, so each name occurs once.
        // Without the display variables the child cannot reach the desktop, and without
        // NOTIFY_SOCKET it cannot report to the service manager running the benchmark.
        for (char** e = environ; *e; ++e) {
            const std::string_view v(*e);
            const bool dropped = v.starts_with("PONTYX_HOME=") || v.starts_with("XDG_CONFIG_HOME=") ||
                                 v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("DISPLAY=") ||
                                 v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("NOTIFY_SOCKET=");
            if (!dropped)
                env_.emplace_back(*e);
        }
    }
    ~ProgramHome() { std::filesystem::remove_all(dir_); }
    const std::string& Dir() const { return dir_; }

    // Returns the child's pid, or -1 when it could not be spawned. The caller has to wait for the
    // child, as Run and Measure do.
    pid_t Start(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{ProgramPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        // These arrays only borrow the characters of argv and env_, which stay unchanged until
        // posix_spawn returns. Both must end with a null pointer.
        std::vector<char*> av, ev;
        for (const auto& a : argv)
            av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        for (const auto& e : env_)
            ev.push_back(const_cast<char*>(e.c_str()));
        ev.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = dir_ + "/output.txt";
        // Appending gathers the output of all programs started in this home in one file, which
        // Measure prints when a step fails.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // File actions run in the order added, so stderr joins stdout after that has been
        // redirected.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        pid_t pid = -1;
        if (posix_spawn(&pid, av[0], &actions, nullptr, av.data(), ev.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // Waits for the program to finish and gives its exit code; -1 means it did not start or was
    // ended by a signal.
    int Run(const std::vector<std::string>& args) const {
        const pid_t pid = Start(args);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output() const {
        std::ifstream in(dir_ + "/output.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string dir_;
    std::vector<std::string> env_;
};

// An address of 127.0.0.0/8 whose UDP port 47808 is free, in host order.
uint32_t FreeDeviceAddress() {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
        const uint32_t address = 0x7F000000u | (1 + random() % 254) << 16 | (random() % 255) << 8 | (1 + random() % 254);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kDevicePort);
        a.sin_addr.s_addr = htonl(address);
        // Binding is the test for a free port. The socket is closed at once because pontyx has to
        // bind the same address itself.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free)
            return address;
    }
    return 0;
}

std::string DottedAddress(uint32_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 255, address >> 8 & 255,
                  address & 255);
    return text;
}

// Reliability of an object over BACnet/IP; -1 without an answer.
int ReadReliability(bench::UdpClient& client, uint8_t invoke, uint32_t type, uint32_t instance) {
    client.sendApdu(bench::ReadPropertyRequest(invoke, type, instance, 103));
    // The 500 ms cover the whole wait; replies that are skipped do not extend it.
    for (auto deadline = bench::Clock::now() + std::chrono::milliseconds(500); bench::Clock::now() < deadline;) {
        const std::vector<uint8_t> apdu = client.receive(100);
        // Accepts only a ComplexACK (0x30) with this request's invoke id, so a late answer to an
        // earlier request is passed over.
        if (apdu.size() < 3 || apdu[0] != 0x30 || apdu[1] != invoke)
            continue;
        const auto open = std::find(apdu.begin() + 3, apdu.end(), uint8_t{0x3E});
        // The opening tag 3E must be followed by an enumerated value: 3E 91 00 3F returns 0,
        // BACnet's "no fault detected".
        if (open + 2 < apdu.end() && (open[1] & 0xF8) == 0x90)
            return open[2];
        return -1;
    }
    return -1;
}

// Takes its own copy, so sorting leaves the caller's order alone. An even count gives the upper
// middle value, the third of four; no values give 0.
long Median(std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct TagRow {
    uint32_t type = 0, instance = 0;
};

// The first and the last row of the tag document.
std::vector<TagRow> EndRows(const std::string& document, size_t& rows) {
    std::ifstream in(document);
    std::string line;
    std::getline(in, line); // header
    TagRow first, last;
    rows = 0;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string name, type, instance;
        // A line with fewer than three fields is skipped and not counted in rows.
        if (!std::getline(fields, name, ',') || !std::getline(fields, type, ',') || !std::getline(fields, instance, ','))
            continue;
        last = {static_cast<uint32_t>(std::stoul(type)), static_cast<uint32_t>(std::stoul(instance))};
        if (rows++ == 0)
            first = last;
    }
    // With a single row both entries are the same; with none, both are type 0, instance 0.
    return {first, last};
}

// One run on server: creation, then the gateway until the first values.
bool Measure(const char* server, Memory& memory, size_t& tags, double& firstValues) {
    ProgramHome home;
    const uint32_t address = FreeDeviceAddress();
    if (!address)
        return false;
    const std::string document = home.Dir() + "/OPC_Tags.csv";
    const std::string port =
        "TYPE=BACNETIP;NETWORK=1;UDPPORT=" + std::to_string(kDevicePort) + ";IPADDRESS=" + DottedAddress(address) + ";";
    // The three setup steps run one after another, each to its end, and the first failure skips
    // the rest.
    if (home.Run({"-RegServer"}) != 0 ||
        home.Run({"--device-instance", std::to_string(kDeviceInstance), "--port", port, "--document", document,
                  "--refresh-rate", "1000"}) != 0 ||
        home.Run({"--auto-create", server}) != 0) {
        std::fprintf(stderr, "configuration failed:\n%s\n", home.Output().c_str());
        return false;
    }
    // Read before the gateway starts, as the polling below needs to know which two objects to ask
    // for.
    const std::vector<TagRow> ends = EndRows(document, tags);
    // Taken before the spawn, so the time to the first values includes the program's own start.
    const auto start = bench::Clock::now();
    const pid_t pid = home.Start({});
    if (pid < 0)
        return false;
    bench::UdpClient client(kDevicePort, address);
    bool ready = false;
    // Each pass has a new invoke id, wrapping from 255 to 0, so late answers of the pass before
    // are ignored. all_of stops at the first failure: the last row is asked only once the first
    // one is good.
    for (uint8_t invoke = 0; !ready && bench::Clock::now() - start < std::chrono::seconds(120); ++invoke) {
        ready = std::all_of(ends.begin(), ends.end(), [&](const TagRow& r) {
            return ReadReliability(client, invoke, r.type, r.instance) == 0;
        });
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    firstValues = std::chrono::duration<double>(bench::Clock::now() - start).count();
    // Values keep arriving every second: after a few passes, the median over
    // three more.
    std::vector<long> samples;
    if (ready)
        std::this_thread::sleep_for(std::chrono::seconds(5));
    // Thirty samples 100 ms apart; without good values none are taken and the median is 0.
    for (int i = 0; ready && i < 30; ++i) {
        samples.push_back(StatusField(pid, "VmRSS:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    memory.rssKb = Median(samples);
    // Has to be read before the signal, because the memory fields vanish from /proc once the
    // process exits.
    memory.hwmKb = StatusField(pid, "VmHWM:");
    ::kill(pid, SIGTERM);
    int status = 0;
    // Reaps the child before home goes out of scope and deletes the directory the program runs in.
    waitpid(pid, &status, 0);
    if (!ready)
        std::fprintf(stderr, "no first values from %s:\n%s\n", server, home.Output().c_str());
    return ready;
}

} // namespace

int main(int argc, char** argv) {
    // Zero, a negative number or text that is not a number still gives one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("pontyx resident memory, %d runs each, alternating (%s)\n", runs, ProgramPath().c_str());
    std::vector<long> smallRss, smallHwm, hugeRss, hugeHwm;
    size_t smallTags = 0, hugeTags = 0;
    for (int run = 0; run < runs; ++run) {
        // Alternating the servers lets slow changes on the machine affect both medians alike.
        for (const char* server : {kSmallServer, kHugeServer}) {
            Memory m;
            size_t tags = 0;
            double seconds = 0;
            if (!Measure(server, m, tags, seconds))
                return 1;
            // Compares pointers, not text, which works because server is copied from these same
            // constants.
            const bool huge = server == kHugeServer;
            (huge ? hugeRss : smallRss).push_back(m.rssKb);
            (huge ? hugeHwm : smallHwm).push_back(m.hwmKb);
            (huge ? hugeTags : smallTags) = tags;
            std::printf("  run %d %-24s %6zu tags: first values after %.1f s, VmRSS %ld KB, VmHWM %ld KB\n", run + 1,
                        server, tags, seconds, m.rssKb, m.hwmKb);
            std::fflush(stdout);
        }
    }
    // Subtracting the small server's figures removes the program's fixed cost. An extra 50,000 KB
    // over 100,000 extra tags would be 512 bytes per tag.
    const double extra = static_cast<double>(hugeTags - smallTags);
    const long rss = Median(hugeRss) - Median(smallRss), hwm = Median(hugeHwm) - Median(smallHwm);
    std::printf("median: %zu tags VmRSS %ld KB, %zu tags VmRSS %ld KB\n", smallTags, Median(smallRss), hugeTags,
                Median(hugeRss));
    std::printf("per tag: VmRSS %.0f bytes, VmHWM %.0f bytes\n", rss * 1024.0 / extra, hwm * 1024.0 / extra);
    return 0;
}
