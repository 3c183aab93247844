/*
 * Finds the user name and password for a server's sessions. LoadUaCredentials takes the user name
 * from the settings, settles on one password file and hands it to ReadPasswordFile, which checks
 * the file through its open descriptor before reading the first line. Both log the reason when
 * they return false.
 */
#include "ua_credentials_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/registry.h"
#include "ua_server_settings.h"

namespace wt {
namespace {

constexpr size_t kMaxPasswordFileSize = 1024;

// Owns the descriptor, so that each early return in ReadPasswordFile closes it; not copyable, as a
// copy would close it twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

bool ReadPasswordFile(const std::string& path, std::string& password)
{
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        LogMessage(LogError, "OPC UA password file %s cannot be opened: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st{};
    // fstat looks at the file already open, so the path cannot be switched between check and read.
    // Any group or other permission bit fails: 0600 and 0400 pass, 0640 does not.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
        LogMessage(LogError, "OPC UA password file %s must be a regular file readable by its owner only",
                   path.c_str());
        return false;
    }
    if (static_cast<size_t>(st.st_size) > kMaxPasswordFileSize) {
        LogMessage(LogError, "OPC UA password file %s is longer than %zu bytes", path.c_str(), kMaxPasswordFileSize);
        return false;
    }
    // One byte over the limit, so that a file that grew after the size check is noticed: 1024
    // bytes pass, 1025 do not.
    std::string text(kMaxPasswordFileSize + 1, '\0');
    size_t used = 0;
    while (used < text.size()) {
        const ssize_t n = read(fd.get(), text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            LogMessage(LogError, "OPC UA password file %s cannot be read: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    if (used > kMaxPasswordFileSize) {
        LogMessage(LogError, "OPC UA password file %s is longer than %zu bytes", path.c_str(), kMaxPasswordFileSize);
        return false;
    }
    text.resize(used);
    // Without a line break, find_first_of gives npos and the whole text is taken; "abc\r\n" gives
    // "abc".
    password = text.substr(0, text.find_first_of("\r\n"));
    return true;
}

bool LoadUaCredentials(UaCredentials& out, const std::string& server)
{
    // Reset first, so that a failure leaves no earlier identity in out.
    out = UaCredentials{};
    const std::string user = ReadUaServerString(server, "OpcUaUserName").value_or("");
    if (user.empty())
        return true;
    std::string path =
        registry::ReadString(RegistryRoot::LocalMachine, UaServerSettingsKey(server), "OpcUaPasswordFile").value_or("");
    if (path.empty()) {
        // Once this variable is set, its file is the only candidate; the program key is not tried
        // even if the file is missing.
        if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir)
            path = std::string(dir) + "/opcua-password";
        else
            path = registry::ReadString(RegistryRoot::LocalMachine, kProgramRegistryKey, "OpcUaPasswordFile")
                       .value_or("");
    }
    if (path.empty()) {
        LogMessage(LogError, "OPC UA user %s has no password file", user.c_str());
        return false;
    }
    std::string password;
    if (!ReadPasswordFile(path, password))
        return false;
    out.userName = user;
    out.password = std::move(password);
    return true;
}

} // namespace wt
