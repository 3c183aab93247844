// The single-instance check: a local socket named after the AppID in the
// user's runtime directory.  A second start connects, asks the running copy
// to come to the front and exits.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// $XDG_RUNTIME_DIR/<AppID>.sock (or a per-user name in /tmp without one).
std::string InstanceSocketPath();

// True when no other instance answers.  When one does, it has been asked to
// come to the front.
bool CheckSingleInstance();

// The listening side, owned by the running gateway.
class InstanceServer {
public:
    // onRaise runs on the server's own thread for every "raise" request.
    explicit InstanceServer(std::function<void()> onRaise);
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // False (logged) when the socket cannot be made; a live socket of
    // another process is never taken over, a stale one is replaced.
    bool Listen();

private:
    void Serve();
    std::function<void()> onRaise_;
    std::string path_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::thread thread_;
};
