#include "record_file.h"

#include "platform/atomic_file.h"

namespace record_file {

namespace {
constexpr size_t kReadBuffer = 1 << 20;
}

Reader::Reader(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return;
    std::setvbuf(file_, nullptr, _IOFBF, kReadBuffer);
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
    const uint32_t length = uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 | uint32_t(prefix[2]) << 16 |
                            uint32_t(prefix[3]) << 24;
    if (length < 1 || length > kMaxRecordLength) return ReadResult::BadLength;
    if (length > size_ - position_) return ReadResult::End;
    payload.resize(length);
    if (std::fread(payload.data(), 1, length, file_) != length) return ShortRead();
    position_ += length;
    return ReadResult::Record;
}

ReadResult Reader::ShortRead() const { return std::ferror(file_) ? ReadResult::Failed : ReadResult::End; }

bool Write(AtomicFileWriter& writer, const uint8_t* payload, uint32_t length) {
    const uint8_t prefix[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    return writer.write(prefix, 4) && writer.write(payload, length);
}

}  // namespace record_file
