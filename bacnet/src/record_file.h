// Length-prefixed records of the device file and the objects file: a
// little-endian 32-bit length L (1..1000000) and L payload bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class AtomicFileWriter;

namespace record_file {

inline constexpr uint32_t kMaxRecordLength = 1000000;

enum class ReadResult {
    Record,     // payload holds one record
    End,        // the file ended: no length, or a length or payload cut short
    BadLength,  // a length of 0 or above the limit
    Failed,     // the file could not be read
};

// Owns an open file for binary reading.
class Reader {
public:
    explicit Reader(const std::string& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // errno of a failed open (ENOENT: there is no file).
    int OpenError() const { return openError_; }
    // Size of the file, -1 when unknown.
    long Size() const { return size_; }
    // A length beyond the rest of the file reads as cut short, without
    // allocating for it.
    ReadResult Next(std::vector<uint8_t>& payload);
    // The length field last read (0 before any).
    uint32_t LastLength() const { return lastLength_; }

private:
    ReadResult ShortRead() const;

    std::FILE* file_ = nullptr;
    int openError_ = 0;
    long size_ = -1;
    long position_ = 0;
    uint32_t lastLength_ = 0;
};

// The records of a whole file held in memory, read past damage: after a
// bad length the scan goes on at the next offset where a record that
// accept() takes begins.
class Scanner {
public:
    // Takes the payload of one record; true when it is a record.
    using Accept = std::function<bool(const uint8_t* payload, uint32_t length)>;

    explicit Scanner(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    // The next record from the current offset.  Record: accept() took it.
    // Otherwise the bytes from Offset() up to the next record accept() takes
    // (or the end) are skipped; DamageEnd() tells where the scan goes on.
    enum class Step { Record, Damaged, End };
    Step Next(const Accept& accept);
    size_t Offset() const { return offset_; }
    // The stretch skipped by the last Damaged step: [DamageStart, DamageEnd).
    size_t DamageStart() const { return damageStart_; }
    size_t DamageEnd() const { return offset_; }
    const char* DamageReason() const { return reason_; }

private:
    bool RecordAt(size_t offset, uint32_t& length) const;

    const std::vector<uint8_t>& bytes_;
    size_t offset_ = 0;
    size_t damageStart_ = 0;
    const char* reason_ = "";
};

// The whole file.  False with the reason when it exists and cannot be read;
// a missing file gives true and no bytes with *missing set.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, bool* missing);

// A copy of a damaged file beside it, never over an earlier copy:
// path.damaged, path.damaged.2 ...  The name of the copy, empty when none
// could be made (logged).
std::string KeepDamagedCopy(const std::string& path);

// Appends one record; false when the writer failed.
bool Write(AtomicFileWriter& writer, const uint8_t* payload, uint32_t length);

}  // namespace record_file
