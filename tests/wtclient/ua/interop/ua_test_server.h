// Runs tests/interop/opcua/server.js (node-opcua) on a loopback port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace uatest {

class TestServer {
public:
    explicit TestServer(std::vector<std::string> extraArgs = {}) : args_(std::move(extraArgs)) {}
    ~TestServer();
    // Starts node and waits for its "PORT n" line; port 0 picks a free one,
    // a later start() reuses the port.  False when it did not come up.
    bool start();
    void kill();           // SIGKILL, waits for the process
    // Sends the signal and waits until the process has exited.
    bool signalAndWait(int signal, std::chrono::milliseconds timeout);
    int port() const { return port_; }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    bool running() const { return pid_ > 0; }
    int pid() const { return pid_; }

private:
    std::vector<std::string> args_;
    int pid_ = -1;
    int outFd_ = -1;
    int port_ = 0;
    std::string pki_;
};

inline std::string SourceDir() {
    const char* s = std::getenv("PONTYX_SOURCE_DIR");
    return s ? s : ".";
}

inline bool TestServer::start() {
    std::string script = SourceDir() + "/tests/interop/opcua/server.js";
    std::string nodePath = "NODE_PATH=" + SourceDir() + "/tests/interop/node_modules";
    if (pki_.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ua-test-pki-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return false;
        pki_ = tmpl;
    }
    std::vector<std::string> argv = {"node", script, "--port", std::to_string(port_), "--pki", pki_};
    argv.insert(argv.end(), args_.begin(), args_.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "NODE_PATH=", 10) != 0)
            env.emplace_back(*e);
    env.push_back(nodePath);
    std::vector<char*> cenv;
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, "node", &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return false;
    }
    pid_ = pid;
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        auto at = text.find("PORT ");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            port_ = std::atoi(text.c_str() + at + 5);
            outFd_ = out[0]; // kept open so that later output never fails
            return port_ > 0;
        }
    }
    close(out[0]);
    kill();
    return false;
}

inline void TestServer::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
    }
}

inline bool TestServer::signalAndWait(int signal, std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return false;
    ::kill(pid_, signal);
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            if (outFd_ >= 0)
                close(outFd_);
            outFd_ = -1;
            return true;
        }
        usleep(10000);
    }
    return false;
}

inline TestServer::~TestServer() {
    kill();
    if (!pki_.empty())
        std::filesystem::remove_all(pki_);
}

} // namespace uatest
