/*
 * Streams length-prefixed records from a file, scans them in memory, and writes them. Reader takes
 * one record per call straight from disk and reports the first bad length, while Scanner walks a
 * buffer its caller keeps alive and carries on behind damage. ReadWholeFile produces such a buffer
 * and also feeds KeepDamagedCopy, which saves the bytes under a free name. Write emits the same
 * prefix that LittleEndian32 decodes on both reading paths.
 */
#include "record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/log.h"

namespace record_file {

namespace {
constexpr size_t kReadBuffer = 1 << 20;
constexpr int kMaxDamagedCopies = 9;

// Assembled by shifts, so the result does not depend on the host's byte order: 10 27 00 00 (hex)
// gives 10000.
uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// lstat does not follow links, so even a dangling symbolic link counts as a name already taken.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}
}  // namespace

Reader::Reader(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        openError_ = errno;
        return;
    }
    std::setvbuf(file_, nullptr, _IOFBF, kReadBuffer);
    // Next() checks every length against this size. If either seek or ftell fails, size_ is -1 and
    // Next() returns Failed.
    if (std::fseek(file_, 0, SEEK_END) == 0) size_ = std::ftell(file_);
    if (std::fseek(file_, 0, SEEK_SET) != 0) size_ = -1;
}

Reader::~Reader() {
    if (file_) std::fclose(file_);
}

ReadResult Reader::Next(std::vector<uint8_t>& payload) {
    uint8_t prefix[4];
    if (!file_ || size_ < 0) return ReadResult::Failed;
    if (std::fread(prefix, 1, 4, file_) != 4) return ShortRead();
    position_ += 4;
    const uint32_t length = LittleEndian32(prefix);
    lastLength_ = length;
    if (length < 1 || length > kMaxRecordLength) return ReadResult::BadLength;
    // Position already includes the prefix: in a 100-byte file whose first length says 97, only 96
    // bytes remain, so this is End.
    if (length > size_ - position_) return ReadResult::End;
    payload.resize(length);
    if (std::fread(payload.data(), 1, length, file_) != length) return ShortRead();
    position_ += length;
    return ReadResult::Record;
}

ReadResult Reader::ShortRead() const { return std::ferror(file_) ? ReadResult::Failed : ReadResult::End; }

// Needs offset <= bytes_.size(), as the unsigned subtraction would wrap otherwise. With fewer than
// 4 bytes left, length stays untouched.
bool Scanner::RecordAt(size_t offset, uint32_t& length) const {
    if (bytes_.size() - offset < 4) return false;
    length = LittleEndian32(bytes_.data() + offset);
    return length >= 1 && length <= kMaxRecordLength && length <= bytes_.size() - offset - 4;
}

Scanner::Step Scanner::Next(const Accept& accept) {
    if (offset_ >= bytes_.size()) return Step::End;
    uint32_t length = 0;
    if (RecordAt(offset_, length) && accept(bytes_.data() + offset_ + 4, length)) {
        offset_ += 4 + length;
        return Step::Record;
    }
    damageStart_ = offset_;
    // These tests follow the order of the checks in RecordAt, so the last branch is reached only
    // when the length was fine and accept() refused the payload. The reason is picked before the
    // search below, which overwrites length.
    if (bytes_.size() - offset_ < 4)
        reason_ = "a length cut short at the end";
    else if (length < 1 || length > kMaxRecordLength)
        reason_ = "a record length out of range";
    else if (length > bytes_.size() - offset_ - 4)
        reason_ = "a record cut short at the end";
    else
        reason_ = "a record that cannot be decoded";
    // Moves one byte at a time, as a damaged length says nothing about where the next record
    // starts. The record found is not consumed: the next call passes it to accept() again and
    // returns it.
    for (++offset_; offset_ < bytes_.size(); ++offset_)
        if (RecordAt(offset_, length) && accept(bytes_.data() + offset_ + 4, length)) break;
    return Step::Damaged;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, bool* missing) {
    bytes.clear();
    *missing = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        // Filled for a missing file too, although the result is then true; callers tell the cases
        // apart by *missing.
        error = std::strerror(errno);
        return *missing;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file";
        close(fd);
        return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            close(fd);
            return false;
        }
        // The file became shorter after fstat; the resize below trims the buffer to what was read.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(done);
    return true;
}

std::string KeepDamagedCopy(const std::string& path) {
    std::string copy = path + ".damaged";
    // Stops at the first free name: with .damaged and .damaged.2 present, the copy becomes
    // .damaged.3. The last name tried is .damaged.9.
    for (int n = 2; Exists(copy) && n <= kMaxDamagedCopies; ++n) copy = path + ".damaged." + std::to_string(n);
    if (Exists(copy)) {
        LogMessage(LogError, "No copy of the damaged file %s kept: %s and %d earlier copies exist", path.c_str(),
                   (path + ".damaged").c_str(), kMaxDamagedCopies - 1);
        return {};
    }
    std::vector<uint8_t> bytes;
    std::string error;
    bool missing = false;
    if (ReadWholeFile(path, bytes, error, &missing) && !missing &&
        WriteFileAtomically(copy, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &error))
        return copy;
    LogMessage(LogError, "Unable to keep a copy of the damaged file %s: %s", path.c_str(), error.c_str());
    return {};
}

bool Write(AtomicFileWriter& writer, const uint8_t* payload, uint32_t length) {
    const uint8_t prefix[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    return writer.write(prefix, 4) && writer.write(payload, length);
}

}  // namespace record_file
