// Runs tests/interop/opcua/server.js (node-opcua) on a loopback port.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../support/spawned_process.h"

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
    // The next start() gives the server a new certificate (same application URI).
    void forgetCertificate() {
        if (!pki_.empty())
            std::filesystem::remove_all(pki_);
        pki_.clear();
    }
    // Everything the server has printed so far.
    const std::string& output() { return process_.OutputNow(); }
    // Sends the signal and waits until the output shows text after what it showed before.
    bool signalAndWaitFor(int signal, const std::string& text, int timeoutMs = 5000) {
        const size_t from = output().size();
        ::kill(pid(), signal);
        return process_.WaitUntil([&](const std::string& out) { return out.find(text, from) != std::string::npos; },
                                  timeoutMs);
    }
    int port() const { return port_; }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    bool running() const { return process_.Running(); }
    int pid() const { return process_.Pid(); }

private:
    std::vector<std::string> args_;
    SpawnedProcess process_;
    int port_ = 0;
    std::string pki_;
};

inline std::string SourceDir() { return SpawnedProcess::SourceDir(); }

inline bool TestServer::start() {
    if (pki_.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ua-test-pki-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return false;
        pki_ = tmpl;
    }
    std::vector<std::string> argv = {"node", SourceDir() + "/tests/interop/opcua/server.js", "--port",
                                     std::to_string(port_), "--pki", pki_};
    argv.insert(argv.end(), args_.begin(), args_.end());
    auto portLine = [](const std::string& text) {
        const auto at = text.find("PORT ");
        return at != std::string::npos && text.find('\n', at) != std::string::npos;
    };
    // The output pipe stays open until the end so that later output never fails.
    const bool listening = process_.Spawn(argv, false) && process_.WaitUntil(portLine, 60000);
    if (!listening) {
        kill();
        return false;
    }
    const std::string& text = process_.Output();
    port_ = std::atoi(text.c_str() + text.find("PORT ") + 5);
    return port_ > 0;
}

inline void TestServer::kill() { process_.Stop(); }

inline bool TestServer::signalAndWait(int signal, std::chrono::milliseconds timeout) {
    return process_.SignalAndWait(signal, timeout);
}

inline TestServer::~TestServer() {
    kill();
    if (!pki_.empty())
        std::filesystem::remove_all(pki_);
}

} // namespace uatest
