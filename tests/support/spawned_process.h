// A helper process of the tests and benchmarks (node peers, avahi-publish):
// started with the node modules on its path, its output collected from a
// pipe until a text shows, killed and reaped at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

class SpawnedProcess {
public:
    SpawnedProcess() = default;
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;
    ~SpawnedProcess() { Stop(); }

    // Starts argv[0] (found on PATH) and waits until its output holds text.
    bool Start(const std::vector<std::string>& argv, const std::string& text, int timeoutMs = 60000) {
        return Spawn(argv) && WaitFor(text, timeoutMs);
    }

    // Starts argv[0] without waiting for anything; stderr joins the output or goes to /dev/null.
    bool Spawn(const std::vector<std::string>& argv, bool stderrToOutput = true) {
        Stop();
        output_.clear();
        std::vector<std::string> args = argv;
        std::vector<char*> cargv;
        for (auto& a : args)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<std::string> env = Environment();
        std::vector<char*> cenv;
        for (auto& e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (stderrToOutput)
            posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const int rc = posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        fd_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            output_ = std::string("cannot start ") + cargv[0] + ": " + std::strerror(rc);
            return false;
        }
        return true;
    }

    bool WaitFor(const std::string& text, int timeoutMs) {
        return WaitUntil([&](const std::string& output) { return output.find(text) != std::string::npos; },
                         timeoutMs);
    }

    // Reads output until done(output) holds; false on timeout or end of output.
    bool WaitUntil(const std::function<bool(const std::string&)>& done, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done(output_)) {
            if (fd_ < 0 || std::chrono::steady_clock::now() > deadline)
                return false;
            if (!ReadOnce(100))
                return false;
        }
        return true;
    }

    // Sends the signal and waits for the exit; false on timeout.
    bool SignalAndWait(int signal, std::chrono::milliseconds timeout) {
        if (pid_ <= 0)
            return false;
        ::kill(pid_, signal);
        for (auto deadline = std::chrono::steady_clock::now() + timeout;;) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                CloseOutput();
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Drain();
            usleep(10000);
        }
    }

    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        CloseOutput();
    }

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    const std::string& Output() const { return output_; }
    // The output with what the process has written so far.
    const std::string& OutputNow() {
        Drain();
        return output_;
    }

    static std::string SourceDir() {
        const char* dir = std::getenv("PONTYX_SOURCE_DIR");
        return dir ? dir : ".";
    }

private:
    // Reads what is there without waiting, so that a chatty process never blocks on a full pipe.
    void Drain() {
        while (fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !ReadOnce(0))
                return;
        }
    }

    static std::vector<std::string> Environment() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "NODE_PATH=", 10) != 0)
                env.emplace_back(*e);
        env.push_back("NODE_PATH=" + SourceDir() + "/tests/interop/node_modules");
        return env;
    }

    bool ReadOnce(int waitMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            CloseOutput();
            return false;
        }
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    void CloseOutput() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string output_;
};
