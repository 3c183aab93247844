// Length-prefixed records of the device file and the objects file: a
// little-endian 32-bit length L (1..1000000) and L payload bytes.
#pragma once

#include <cstdint>
#include <cstdio>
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
    // Size of the file, -1 when unknown.
    long Size() const { return size_; }
    // A length beyond the rest of the file reads as cut short, without
    // allocating for it.
    ReadResult Next(std::vector<uint8_t>& payload);

private:
    ReadResult ShortRead() const;

    std::FILE* file_ = nullptr;
    long size_ = -1;
    long position_ = 0;
};

// Appends one record; false when the writer failed.
bool Write(AtomicFileWriter& writer, const uint8_t* payload, uint32_t length);

}  // namespace record_file
