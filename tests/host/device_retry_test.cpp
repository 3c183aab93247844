// A device that cannot start (its port is taken) is retried in a foreground
// run as in service mode, and the run says so: on standard output, and to the
// service manager as its status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../bacnet/loopback_ports.h"
#include "../engine/temp_home.h"
#include "app_identity.h"
#include "headless_run.h"
#include "notify_socket.h"
#include "platform/registry.h"
#include "pontyx_main.h"
#include "service_module.h"

namespace {

constexpr const char* kRetryText = "retrying every 30 seconds";

// Standard output into a pipe while the gateway runs on another thread.
class CapturedRun {
public:
    // Flushing first keeps text already buffered by the test program out of the pipe. The old
    // standard output is saved before dup2 replaces it, and the thread starts last, when the pipe
    // is in place.
    explicit CapturedRun(std::vector<std::string> args) : args_(std::move(args)) {
        fflush(stdout);
        EXPECT_EQ(pipe(pipe_), 0);
        savedStdout_ = dup(STDOUT_FILENO);
        dup2(pipe_[1], STDOUT_FILENO);
        thread_ = std::thread([this] {
            args_.insert(args_.begin(), "pontyx");
            std::vector<char*> argv;
            for (auto& a : args_)
                argv.push_back(a.data());
            // A real argv ends in a null pointer that argc does not count, so argc is taken from
            // args_ and not from this vector.
            argv.push_back(nullptr);
            rc_ = PontyxMain(static_cast<int>(args_.size()), argv.data());
        });
    }
    // Reads the output until text appears (or 20 s pass).
    bool WaitFor(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{pipe_[0], POLLIN, 0};
            // The short 100 ms poll lets the loop look at its deadline again even when the run
            // prints nothing.
            if (poll(&p, 1, 100) > 0) {
                char buffer[512];
                const ssize_t n = read(pipe_[0], buffer, sizeof buffer);
                if (n > 0)
                    output_.append(buffer, static_cast<size_t>(n));
            }
        }
        return output_.find(text) != std::string::npos;
    }
    // Must be called once for each run: a thread still joinable when the object is destroyed ends
    // the whole test program, and a second join would fail.
    int Stop() {
        RequestStop();
        thread_.join();
        // Text still in the stdio buffer has to go into the pipe before the descriptor is switched
        // back.
        fflush(stdout);
        dup2(savedStdout_, STDOUT_FILENO);
        close(savedStdout_);
        // This is the last write end, since dup2 above replaced the other one. With a write end
        // open, the read loop below would block instead of seeing the end.
        close(pipe_[1]);
        char buffer[512];
        for (ssize_t n; (n = read(pipe_[0], buffer, sizeof buffer)) > 0;) // the rest, to the end
            output_.append(buffer, static_cast<size_t>(n));
        close(pipe_[0]);
        ResetStopRequest();
        return rc_;
    }
    const std::string& Output() const { return output_; }

private:
    std::vector<std::string> args_;
    int pipe_[2] = {-1, -1};
    int savedStdout_ = -1;
    std::thread thread_;
    // Written by the run's thread and read after the join, so it needs no lock.
    int rc_ = -1;
    std::string output_;
};

class DeviceRetry : public ::testing::Test {
protected:
    void SetUp() override {
        temp.emplace();
        home = temp->path();
        unsetenv("NOTIFY_SOCKET");
        registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, app::kUnitDirectoryValue, home);
        registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, app::kServiceUserValue, "root");
        // A port the port editor accepts, taken here (or by someone else).
        for (port = 47808; port < 47812 && (taken = BindUdp(port)) < 0; ++port) {
        }
        std::vector<std::string> args{
            "pontyx", "--port", "TYPE=BACNETIP;NETWORK=1;UDPPORT=" + std::to_string(port) + ";IPADDRESS=127.0.0.1;",
            "-RegServer"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        testing::internal::CaptureStdout();
        ASSERT_EQ(PontyxMain(static_cast<int>(args.size()), argv.data()), 0);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        // taken stays -1 when no bind succeeded, and then there is nothing to close.
        if (taken >= 0)
            close(taken);
        temp.reset();
    }
    std::optional<TempHome> temp;
    std::string home;
    int port = 0, taken = -1;
};

TEST_F(DeviceRetry, ForegroundRunRetriesAndSaysSo) {
    CapturedRun run({"--run"});
    // EXPECT and not ASSERT, because leaving the test here would skip Stop and destroy a running
    // thread.
    EXPECT_TRUE(run.WaitFor(kRetryText)) << run.Output();
    EXPECT_EQ(run.Stop(), 0);
    EXPECT_EQ(run.Output().find("Service started"), std::string::npos) << run.Output();
}

TEST_F(DeviceRetry, ServiceReportsReadyAndTheDeviceStatus) {
    const std::string path = home + "/notify";
    // Bound before the run starts, so that the first notice already finds a receiver.
    const NotifySocket manager(path);
    ASSERT_TRUE(manager.Bound());
    ServiceModule().RunsAsService = false;
    ASSERT_EQ(RegisterServer(false, true), 0); // service start: LocalService and the unit
    setenv("NOTIFY_SOCKET", path.c_str(), 1);

    CapturedRun run({});
    std::string notices;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (notices.find(kRetryText) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{manager.Fd(), POLLIN, 0};
        // The line break keeps the end of one notice from joining the start of the next into a
        // false match.
        if (poll(&p, 1, 100) > 0)
            notices.append(manager.Received()).append("\n");
    }
    // Stopped before the ASSERT below, which may leave the test early.
    EXPECT_EQ(run.Stop(), 0);
    // The search for the status starts at READY=1, so a status sent only before readiness would
    // not pass.
    const size_t ready = notices.find("READY=1");
    ASSERT_NE(ready, std::string::npos) << notices;
    EXPECT_NE(notices.find("STATUS=Running without the BACnet device", ready), std::string::npos) << notices;
}

} // namespace
