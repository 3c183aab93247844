/*
 * Lets a second start find the running one through a local stream socket and hand it a short
 * request. The check only connects; the socket comes into being in Listen, which binds it and then
 * starts a thread that waits on the socket and on a wake pipe together. The destructor writes to
 * that pipe to end the thread, and the socket path is the meeting point both sides compute the
 * same way.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app_identity.h"
#include "platform/log.h"

namespace {

constexpr char kRaiseRequest[] = "raise\n";

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well, hence >= and the copy of size + 1 bytes. An overlong
    // path is refused, not shortened, as a shortened one would name another socket.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A connected socket to a running instance, or -1.
int ConnectToRunning(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, address))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A missing socket file and a file without a listener both fail here, so the caller sees -1
    // for either.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string InstanceSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/" + app::kAppIdText + ".sock";
    return "/tmp/" + std::string(app::kAppIdText) + "-" + std::to_string(getuid()) + ".sock";
}

bool CheckSingleInstance() {
    const int fd = ConnectToRunning(InstanceSocketPath());
    if (fd < 0)
        return true;
    // The terminator is not sent, so six bytes go out. MSG_NOSIGNAL keeps a peer that has just
    // closed from ending this process with SIGPIPE. The result does not matter: the connection
    // alone proved that another instance exists.
    const ssize_t sent = send(fd, kRaiseRequest, sizeof kRaiseRequest - 1, MSG_NOSIGNAL);
    (void)sent;
    close(fd);
    return false;
}

InstanceServer::InstanceServer(std::function<void()> onRaise)
    : onRaise_(std::move(onRaise)), path_(InstanceSocketPath()) {}

// The thread must be joined before the descriptors are closed, because Serve polls them until it
// returns. The socket file is removed only while listenFd_ is held, so an object whose Listen
// failed leaves the file of another process alone.
InstanceServer::~InstanceServer() {
    if (thread_.joinable()) {
        const char stop = 'x';
        const ssize_t n = write(wakeFd_[1], &stop, 1);
        (void)n;
        thread_.join();
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(path_.c_str());
    }
    for (int fd : wakeFd_)
        if (fd >= 0)
            close(fd);
}

bool InstanceServer::Listen() {
    sockaddr_un address;
    if (!FillAddress(path_, address)) {
        LogMessage(LogError, "Instance socket path too long: %s", path_.c_str());
        return false;
    }
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        LogMessage(LogError, "Unable to create the instance socket: %s", std::strerror(errno));
        return false;
    }
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved at once, since the connect, close and unlink calls below may overwrite errno
        // before it is logged.
        const int bindError = errno;
        const int running = bindError == EADDRINUSE ? ConnectToRunning(path_) : -1;
        if (running >= 0)
            close(running);
        // A socket file nobody listens on is left over from a killed run.
        if (bindError != EADDRINUSE || running >= 0 || unlink(path_.c_str()) != 0 ||
            bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            LogMessage(LogError, "Unable to bind the instance socket %s: %s", path_.c_str(),
                       std::strerror(bindError));
            close(listenFd_);
            // Back to -1 so that the destructor does not unlink a path this object never bound.
            listenFd_ = -1;
            return false;
        }
    }
    if (listen(listenFd_, 4) != 0 || pipe2(wakeFd_, O_CLOEXEC) != 0) {
        LogMessage(LogError, "Unable to listen on the instance socket: %s", std::strerror(errno));
        close(listenFd_);
        unlink(path_.c_str());
        listenFd_ = -1;
        return false;
    }
    // Started last, when both the listening socket and the pipe exist; from here on the thread
    // reads them without a lock.
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void InstanceServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            LogMessage(LogError, "Instance socket poll failed: %s", std::strerror(errno));
            return;
        }
        // Any event on the pipe ends the loop, and it is tested first so that a stop wins over a
        // waiting client.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // A short request; a client that sends nothing is dropped after 1 s.
        char buffer[16] = {};
        pollfd in{client, POLLIN, 0};
        ssize_t n = 0;
        // One read has to bring the whole request. A timeout leaves n at 0 and a failed read gives
        // -1, and neither equals the six bytes expected below. Clients are served one after the
        // other, so a silent one also delays the next client and a stop.
        if (poll(&in, 1, 1000) > 0)
            n = recv(client, buffer, sizeof buffer - 1, 0);
        close(client);
        if (n == static_cast<ssize_t>(sizeof kRaiseRequest - 1) &&
            std::memcmp(buffer, kRaiseRequest, static_cast<size_t>(n)) == 0 && onRaise_)
            onRaise_();
    }
}
