// The real program against the node-opcua test server, watched from outside:
// a program home configured through pontyx's own command line, a tag
// document of the server's items, the process started from the build's bin
// folder, and a BACnet/IP client on loopback reading its objects.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/wtclient/ua/interop/ua_test_server.h"
#include "bench_gateway_fixture.h"
#include "platform/registry.h"

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The source tree, for the test peers (unless PONTYX_SOURCE_DIR names it).
inline std::string SourceTree() {
    if (const char* s = std::getenv("PONTYX_SOURCE_DIR"))
        return s;
    const std::string dir = std::filesystem::path(__FILE__).parent_path().parent_path().string();
    setenv("PONTYX_SOURCE_DIR", dir.c_str(), 1);
    return dir;
}

inline std::string PontyxPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pontyx").string();
}

// CPU seconds (user and system) of a process so far.
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(paren + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    unsigned long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs argv with the environment in the folder dir (where the program finds
// its log configuration); stdout and stderr to outPath.  The pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, const std::string& outPath) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

inline int WaitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A free BACnet/IP endpoint: an address of its own on loopback, UDP 47808
// (the command line takes only the ports 47808 to 47812).
inline std::string FreeDeviceAddress() {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
        char host[32];
        std::snprintf(host, sizeof host, "127.%u.%u.%u", static_cast<unsigned>(1 + random() % 254),
                      static_cast<unsigned>(random() % 255), static_cast<unsigned>(1 + random() % 254));
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(47808);
        inet_pton(AF_INET, host, &a.sin_addr);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free)
            return host;
    }
    return {};
}

// A program home of its own (environment of this process and its children),
// registered and configured by the program itself.
class PontyxHome {
public:
    PontyxHome(int deviceInstance, uint32_t refreshRate) {
        dir_ = (std::filesystem::temp_directory_path() / "pontyx-bench-XXXXXX").string();
        if (!mkdtemp(dir_.data()))
            std::exit(1);
        mkdir((dir_ + "/run").c_str(), 0700);
        setenv("PONTYX_HOME", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
        unsetenv("NOTIFY_SOCKET");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        registry::ResetCache();
        // The log configuration the program ships with.
        std::filesystem::copy_file(SourceTree() + "/host/defaults/Pontyx.config", dir_ + "/Pontyx.config");
        address_ = FreeDeviceAddress();
        ok_ = Run({"-RegServer"}) == 0;
        const uint32_t commandLineRate = refreshRate < 500 ? 500 : refreshRate;
        ok_ = ok_ && Run({"--device-instance", std::to_string(deviceInstance), "--port",
                          "TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;IPADDRESS=" + address_ + ";", "--refresh-rate",
                          std::to_string(commandLineRate), "--document", file("OPC_Tags.csv")}) == 0;
        if (refreshRate < 500) { // below what the command line takes: the registry value
            registry::ResetCache();
            RegistryDword rate(std::string(kProgramRegistryKey) + "RefreshRate", 2000);
            rate.set(refreshRate);
            ok_ = ok_ && rate.save() == 0;
        }
        if (!ok_)
            std::fprintf(stderr, "pontyx setup failed:\n%s\n", ReadFile(file("setup.out")).c_str());
    }
    ~PontyxHome() { std::filesystem::remove_all(dir_); }

    bool ok() const { return ok_ && !address_.empty(); }
    const std::string& dir() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& address() const { return address_; }

    // Rows of OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME.
    void WriteDocument(const std::vector<std::string>& rows) const {
        std::ofstream out(file("OPC_Tags.csv"), std::ios::binary);
        out << "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n";
        for (const auto& r : rows)
            out << r << "\r\n";
    }

private:
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), PontyxPath());
        const pid_t pid = Spawn(args, dir_, file("setup.out"));
        return pid < 0 ? -1 : WaitExit(pid);
    }

    std::string dir_, address_;
    bool ok_ = false;
};

// Analog value `instance` for the item `id` of the test server's namespace.
inline std::string TagRow(const std::string& url, const std::string& id, int instance) {
    return "\\" + url + "\\nsu=urn:pontyx:test;s=" + id + ",2," + std::to_string(instance) + ",Value " +
           std::to_string(instance);
}

// Tags 0 to n-1 on the test server's items Bench.Item0 to Bench.Item<n-1>.
inline std::vector<std::string> BenchItemRows(const std::string& url, int n) {
    std::vector<std::string> rows;
    rows.reserve(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        rows.push_back(TagRow(url, "Bench.Item" + std::to_string(k), k));
    return rows;
}

// The gateway process in the foreground.
class PontyxProcess {
public:
    explicit PontyxProcess(const PontyxHome& home) : home_(home) {
        started_ = Clock::now();
        startedWall_ = std::chrono::system_clock::now();
        pid_ = Spawn({PontyxPath()}, home.dir(), home.file("pontyx.out"));
    }
    ~PontyxProcess() { Stop(); }

    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }
    // Waits for its start report; false when it exited or took over 60 s.
    bool AwaitStarted() const {
        for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
            if (ReadFile(home_.file("pontyx.out")).find("Gateway started") != std::string::npos)
                return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Time of the log's first "Loading OPC Tag" line after the start, on the
    // steady clock (the log has local wall time to the millisecond).
    bool LoadingStarted(Clock::time_point& at) const { return LineTime("Loading OPC Tag", false, at); }
    // Time of the log's last "Loading OPC Tag" line: the load's last item.
    bool LoadingEnded(Clock::time_point& at) const { return LineTime("Loading OPC Tag", true, at); }
    // Time of the first (or last) log line holding text.
    bool LineTime(const char* text, bool last, Clock::time_point& at) const {
        const std::string log = ReadFile(home_.file("pontyx.log"));
        const size_t line = last ? log.rfind(text) : log.find(text);
        if (line == std::string::npos)
            return false;
        const size_t begin = log.rfind('\n', line);
        std::tm tm{};
        int millis = 0;
        if (std::sscanf(log.c_str() + (begin == std::string::npos ? 0 : begin + 1), "%d-%d-%d %d:%d:%d.%d",
                        &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis) != 7)
            return false;
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        tm.tm_isdst = -1;
        const auto wall = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
        at = started_ + std::chrono::duration_cast<Clock::duration>(wall - startedWall_);
        return true;
    }
    void Stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        WaitExit(pid_);
        pid_ = -1;
    }

private:
    const PontyxHome& home_;
    pid_t pid_ = -1;
    Clock::time_point started_;
    std::chrono::system_clock::time_point startedWall_;
};

// ReadProperty and ReadPropertyMultiple of analog values over BACnet/IP.
class BacnetReader {
public:
    explicit BacnetReader(const std::string& deviceAddress) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        device_.sin_family = AF_INET;
        device_.sin_port = htons(47808);
        inet_pton(AF_INET, deviceAddress.c_str(), &device_.sin_addr);
    }
    ~BacnetReader() { close(fd_); }

    struct Reading {
        bool answered = false;
        float value = 0;
        int reliability = -1;
    };

    // Present_Value and Reliability of the analog values (at most 50).
    std::vector<Reading> Read(const std::vector<int>& instances, int timeoutMs = 500) {
        std::vector<Reading> out(instances.size());
        std::vector<uint8_t> apdu = {0x00, 0x05, ++invoke_, 14};
        for (int instance : instances) {
            AppendObjectId(apdu, instance);
            apdu.insert(apdu.end(), {0x1E, 0x09, 85, 0x09, 103, 0x1F});
        }
        std::vector<uint8_t> reply;
        if (!Exchange(apdu, reply, timeoutMs) || reply.size() < 3 || reply[0] != 0x30 || reply[2] != 14)
            return out;
        size_t p = 3;
        for (size_t k = 0; k < instances.size() && p + 6 <= reply.size(); ++k) {
            if (reply[p] != 0x0C || reply[p + 5] != 0x1E)
                break;
            p += 6;
            Reading& r = out[k];
            r.answered = true;
            while (p < reply.size() && reply[p] != 0x1F) {
                if (reply[p] != 0x29 || p + 3 > reply.size())
                    return out;
                const uint8_t property = reply[p + 1];
                p += 2;
                if (reply[p] == 0x4E && p + 2 < reply.size()) {
                    const uint8_t tag = reply[p + 1];
                    if (tag == 0x44 && p + 7 <= reply.size()) {
                        const uint32_t bits = (uint32_t{reply[p + 2]} << 24) | (uint32_t{reply[p + 3]} << 16) |
                                              (uint32_t{reply[p + 4]} << 8) | reply[p + 5];
                        std::memcpy(&r.value, &bits, 4);
                        p += 6;
                    } else if (tag == 0x91 && property == 103) {
                        r.reliability = reply[p + 2];
                        p += 3;
                    } else {
                        return out;
                    }
                    if (p >= reply.size() || reply[p] != 0x4F)
                        return out;
                    ++p;
                } else {
                    // an error (e.g. no Reliability): opening 5, two enumerations, closing 5
                    while (p < reply.size() && reply[p] != 0x5F)
                        ++p;
                    ++p;
                }
            }
            ++p;
        }
        return out;
    }

    bool ReadValue(int instance, float& value) {
        std::vector<uint8_t> apdu = {0x00, 0x05, ++invoke_, 12};
        AppendObjectId(apdu, instance);
        apdu.insert(apdu.end(), {0x19, 85});
        std::vector<uint8_t> reply;
        if (!Exchange(apdu, reply, 500))
            return false;
        for (size_t i = 3; i + 5 < reply.size(); ++i)
            if (reply[0] == 0x30 && reply[i] == 0x3E && reply[i + 1] == 0x44) {
                const uint32_t bits = (uint32_t{reply[i + 2]} << 24) | (uint32_t{reply[i + 3]} << 16) |
                                      (uint32_t{reply[i + 4]} << 8) | reply[i + 5];
                std::memcpy(&value, &bits, 4);
                return true;
            }
        return false;
    }

private:
    static void AppendObjectId(std::vector<uint8_t>& out, int instance) {
        const uint32_t id = (2u << 22) | static_cast<uint32_t>(instance);
        out.insert(out.end(), {0x0C, static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                               static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)});
    }

    // One confirmed request and the APDU of its answer (NPDU skipped).
    bool Exchange(const std::vector<uint8_t>& apdu, std::vector<uint8_t>& reply, int timeoutMs) {
        uint8_t frame[1600] = {0x81, 0x0A, 0, 0, 0x01, 0x04};
        const size_t n = 6 + apdu.size();
        if (n > sizeof frame)
            return false;
        frame[2] = static_cast<uint8_t>(n >> 8);
        frame[3] = static_cast<uint8_t>(n);
        std::memcpy(frame + 6, apdu.data(), apdu.size());
        sendto(fd_, frame, n, 0, reinterpret_cast<sockaddr*>(&device_), sizeof device_);
        uint8_t buffer[1600];
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, timeoutMs) > 0) {
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got < 6)
                continue;
            size_t offset = 6;
            if (buffer[5] & 0x08)
                offset += 3 + buffer[offset + 2];
            if (static_cast<size_t>(got) <= offset + 2 || buffer[offset + 1] != apdu[2])
                continue; // an answer to an earlier request
            reply.assign(buffer + offset, buffer + got);
            return true;
        }
        return false;
    }

    int fd_ = -1;
    sockaddr_in device_{};
    uint8_t invoke_ = 0;
};

inline double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

inline double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

} // namespace bench
