// A helper process of the browse interop tests (node peers, avahi-publish):
// started with the node modules on its path, its output collected until a
// text shows, killed and reaped at the end.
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
#include <string>
#include <vector>

extern char** environ;

// Owns one child process and the read end of the pipe that carries its output. Copying is disabled
// because two owners would kill the same process and close the same descriptor. Call Stop before
// starting again, as Start overwrites both.
class SpawnedProcess {
public:
    SpawnedProcess() = default;
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;
    ~SpawnedProcess() { Stop(); }

    // Starts argv[0] (found on PATH) and waits until its output holds text.
    bool Start(const std::vector<std::string>& argv, const std::string& text, int timeoutMs = 60000) {
        // posix_spawnp takes pointers to writable strings, so the arguments are copied. The vector
        // must not change once the pointers are collected.
        std::vector<std::string> args = argv;
        std::vector<char*> cargv;
        for (auto& a : args)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<std::string> env;
        // An inherited NODE_PATH is left out, so the entry added below is the only one.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "NODE_PATH=", 10) != 0)
                env.emplace_back(*e);
        env.push_back("NODE_PATH=" + SourceDir() + "/tests/interop/node_modules");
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
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int rc = posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to close its write end, or read would never report the end of output
        // after the child exits.
        close(out[1]);
        fd_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        return WaitFor(text, timeoutMs);
    }

    bool WaitFor(const std::string& text, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Searches all output collected so far, so a text split over two reads is found, and so is
        // one that arrived before this call. End of output, a read error or the deadline gives
        // false.
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd p{fd_, POLLIN, 0};
            // The short poll lets the deadline be checked while the child is silent.
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            output_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    void Stop() {
        if (pid_ > 0) {
            // SIGKILL cannot be caught, so the wait that reaps the child ends. Resetting both
            // members makes a repeated Stop do nothing.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    const std::string& Output() const { return output_; }

    static std::string SourceDir() {
        const char* dir = std::getenv("PONTYX_SOURCE_DIR");
        return dir ? dir : ".";
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string output_;
};
