// stavik_testdevice as a child process on one connect string.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace stavik::net::test {

// stavik_testdevice on one connect string, told to quit when destroyed.
class DeviceProcess {
public:
    // prefix: a command that runs the device (e.g. ip netns exec NAME); empty to run it directly
    DeviceProcess(int instance, const std::string& connect, std::vector<std::string> prefix) {
        // The device program is looked for beside the running test binary, so the working
        // directory does not matter.
        const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        const std::string exe = (bin / "stavik_testdevice").string();
        // in carries commands to the child's standard input, out brings its standard output back.
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<std::string> args = std::move(prefix);
            for (const std::string& a : {exe, std::string("--instance"), std::to_string(instance),
                                         std::string("--analog-values"), std::string("2"), std::string("--connect"),
                                         connect})
                args.push_back(a);
            // argv points into the strings of args, so args must not change from here on.
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            // execvp finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = ::fdopen(out[0], "r");
    }
    ~DeviceProcess() { stop(false); }
    pid_t pid() const { return pid_; }
    // Blocks until the device prints a line starting with READY and drops the lines before it.
    // False means its output ended first, as when the program could not be run.
    bool ready() {
        char line[256];
        while (stdout_ && std::fgets(line, sizeof line, stdout_))
            if (std::string(line).rfind("READY", 0) == 0)
                return true;
        return false;
    }
    // Asks the device to quit, or kills it if told to or if the request cannot be written, then
    // waits for it to exit so that no zombie stays behind.
    void stop(bool kill) {
        if (pid_ <= 0)
            return;
        if (kill)
            ::kill(pid_, SIGKILL);
        else if (::write(stdin_, "quit\n", 5) < 0)
            ::kill(pid_, SIGKILL);
        ::close(stdin_);
        ::waitpid(pid_, nullptr, 0);
        if (stdout_)
            std::fclose(stdout_);
        stdout_ = nullptr;
        // Makes a second stop do nothing, such as the destructor's after an explicit call.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
};

} // namespace stavik::net::test
