/*
 * Replaces a file as a whole: bytes collect in a buffer, go to a temporary file beside the target,
 * and that file is renamed over it, so a reader finds either the old content or the new. The
 * constructor opens the temporary file, write() may follow many times, and commit() comes last.
 * Without a successful commit() the destructor removes the temporary file and the target stays as
 * it was.
 */
#include "platform/atomic_file.h"

#include <filesystem>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kBufferLimit = 64 * 1024;

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

} // namespace

AtomicFileWriter::AtomicFileWriter(const std::string& path) : path_(path) {
    std::string pattern = path + ".tmp.XXXXXX";
    // mkostemp fills in the X characters in place, so pattern then holds the real name. The same
    // folder means the same file system, which rename needs.
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        failed_ = true;
        error_ = Reason("cannot create a temporary file beside " + path, errno);
        return;
    }
    // Set only after the file was created, so the destructor has nothing to unlink when creation
    // failed.
    tmpPath_ = pattern;
    // Keep the permissions of the file being replaced.
    struct stat st{};
    const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    fchmod(fd_, mode);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0)
        close(fd_);
    if (!tmpPath_.empty())
        unlink(tmpPath_.c_str());
}

bool AtomicFileWriter::write(const void* data, size_t size) {
    if (!ok())
        return false;
    buffer_.append(static_cast<const char*>(data), size);
    return buffer_.size() < kBufferLimit || flush();
}

bool AtomicFileWriter::flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 is reported as a full disk; retrying it could loop forever.
        if (n <= 0) {
            failed_ = true;
            error_ = Reason("cannot write " + tmpPath_, n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
    return true;
}

bool AtomicFileWriter::commit() {
    if (!ok() || !flush())
        return false;
    // The data must be on disk before the rename, or a crash could leave the new name with
    // incomplete content.
    if (fsync(fd_) != 0) {
        failed_ = true;
        error_ = Reason("cannot flush " + tmpPath_, errno);
        return false;
    }
    const int fd = fd_;
    // Cleared before close, so the destructor cannot close the same number again, even when close
    // fails.
    fd_ = -1;
    if (close(fd) != 0) {
        failed_ = true;
        error_ = Reason("cannot close " + tmpPath_, errno);
        return false;
    }
    if (rename(tmpPath_.c_str(), path_.c_str()) != 0) {
        failed_ = true;
        error_ = Reason("cannot replace " + path_, errno);
        return false;
    }
    // The temporary name is gone after the rename, so the destructor must not unlink it.
    tmpPath_.clear();
    const int dir = open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error) {
    AtomicFileWriter writer(path);
    if (writer.write(content) && writer.commit())
        return true;
    if (error)
        *error = writer.error();
    return false;
}

int RemoveLeftoverTemporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = DirectoryOf(path);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
    constexpr size_t kSuffix = 6; // the XXXXXX of the pattern
    std::error_code error;
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        // The exact length matters: for "a.reg", "a.reg.tmp.Ab12Cd" is removed but "a.reg.tmp.old"
        // stays.
        if (name.size() == prefix.size() + kSuffix && name.compare(0, prefix.size(), prefix) == 0 &&
            entry.is_regular_file(error) && std::filesystem::remove(entry.path(), error))
            ++removed;
    }
    return removed;
}
