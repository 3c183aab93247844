// Runs tests/interop/opcua/server.js (node-opcua) on a loopback port.
#pragma once

#include <string>
#include <vector>

namespace uatest {

class TestServer {
public:
    explicit TestServer(std::vector<std::string> extraArgs = {}) : args_(std::move(extraArgs)) {}
    ~TestServer();
    // Starts node and waits for its "PORT n" line; port 0 picks a free one,
    // a later start() reuses the port.  False when it did not come up.
    bool start();
    void kill();           // SIGKILL, waits for the process
    int port() const { return port_; }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    bool running() const { return pid_ > 0; }

private:
    std::vector<std::string> args_;
    int pid_ = -1;
    int outFd_ = -1;
    int port_ = 0;
    std::string pki_;
};

} // namespace uatest
