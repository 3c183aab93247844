// Replace a file atomically: write a temporary file beside it, flush it to
// disk and rename it over the target.  A crash, a kill or a full disk leaves
// either the old file or the new one, never a cut one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::string& path);
    ~AtomicFileWriter(); // discards the temporary file unless committed
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool ok() const { return fd_ >= 0 && !failed_; }
    bool write(const void* data, size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    // fsync + rename; false (and the old file kept) when anything failed.
    bool commit();
    // Reason of the first failure, for the log.
    const std::string& error() const { return error_; }

private:
    std::string path_, tmpPath_, error_;
    int fd_ = -1;
    bool failed_ = false;
    std::string buffer_;
    bool flush();
};

// Whole-file form; on failure the reason goes to *error when given.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error = nullptr);

// Removes the temporary files that writers of path left behind when they
// were killed (path.tmp.XXXXXX).  Only for a file that no other process
// writes at the same time.  The number removed.
int RemoveLeftoverTemporaries(const std::string& path);
