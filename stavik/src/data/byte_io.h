// Little-endian byte writer and bounds-checked reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace stavik::data {

// Appends to a buffer the caller owns (and may reuse).
class ByteWriter {
public:
    // Keeps a reference, so the vector must outlive the writer. Output goes after whatever the
    // vector already holds.
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

    void Bytes(const void* data, size_t length) {
        // Lets callers pass a null pointer together with length 0.
        if (length == 0) return;
        const auto* bytes = static_cast<const uint8_t*>(data);
        out_.insert(out_.end(), bytes, bytes + length);
    }
    void U8(uint8_t value) { out_.push_back(value); }
    // Shifts rather than a memory copy fix the byte order whatever the host uses: 0x1234 is
    // written as 34 12.
    void U16(uint16_t value) {
        const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
        Bytes(bytes, 2);
    }
    void U32(uint32_t value) {
        const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        Bytes(bytes, 4);
    }
    void U64(uint64_t value) {
        U32(uint32_t(value));
        U32(uint32_t(value >> 32));
    }
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    // Seven bits a byte, low first, top bit set while more follow.
    void Varint(uint32_t value) {
        // Values below 0x80 take a single byte and skip the local buffer.
        if (value < 0x80) {
            out_.push_back(uint8_t(value));
            return;
        }
        // 32 bits in groups of 7 need at most 5 bytes.
        uint8_t bytes[5];
        size_t n = 0;
        // 300 leaves the loop as AC with 2 remaining, so the output is AC 02.
        while (value >= 0x80) {
            bytes[n++] = uint8_t(value | 0x80);
            value >>= 7;
        }
        bytes[n++] = uint8_t(value);
        out_.insert(out_.end(), bytes, bytes + n);
    }
    // Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
    // become 0, 1, 2, 3.
    void SignedVarint(int32_t value) {
        Varint((static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31));
    }
private:
    std::vector<uint8_t>& out_;
};

// Every read fails, and keeps failing, once the input is exhausted.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    size_t Remaining() const { return ok_ ? length_ - at_ : 0; }
    bool Ok() const { return ok_; }
    bool AtEnd() const { return ok_ && at_ == length_; }
    void Fail() { ok_ = false; }

    // Every read goes through here. Since at_ never exceeds length_, the subtraction cannot wrap,
    // whereas at_ + length could. The pointer refers to the caller's buffer.
    const uint8_t* Take(size_t length) {
        if (!ok_ || length > length_ - at_) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t* at = data_ + at_;
        at_ += length;
        return at;
    }
    // On failure out is left unwritten.
    bool Bytes(void* out, size_t length) {
        const uint8_t* at = Take(length);
        if (at && length) std::memcpy(out, at, length);
        return at != nullptr;
    }
    // A failed read gives 0, just like a real zero byte; check Ok() to tell them apart. The wider
    // reads behave alike.
    uint8_t U8() {
        const uint8_t* at = Take(1);
        return at ? at[0] : 0;
    }
    uint16_t U16() {
        const uint8_t* at = Take(2);
        return at ? uint16_t(at[0] | at[1] << 8) : 0;
    }
    uint32_t U32() {
        const uint8_t* at = Take(4);
        return at ? uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24 : 0;
    }
    uint64_t U64() {
        // The low half is read in its own statement because the operands of | have no fixed
        // evaluation order.
        const uint64_t low = U32();
        return low | uint64_t(U32()) << 32;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    // A varint of at most 32 bits; longer or overlong forms fail.
    uint32_t Varint() {
        uint32_t value = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const uint8_t* at = Take(1);
            if (!at) return 0;
            // The fifth byte has room for only 4 more bits; a higher bit would overflow 32 bits or
            // announce a sixth byte.
            if (shift == 28 && (*at & 0xF0)) break;
            value |= uint32_t(*at & 0x7F) << shift;
            if (!(*at & 0x80)) {
                if (shift > 0 && *at == 0) break;  // overlong: one form per number
                return value;
            }
        }
        // Both breaks end here, so a malformed number also stops all later reads.
        ok_ = false;
        return 0;
    }
    // Undoes the writer's folding: raw 3 gives 1 xor all ones, which is -2.
    int32_t SignedVarint() {
        const uint32_t raw = Varint();
        return static_cast<int32_t>((raw >> 1) ^ (0u - (raw & 1)));
    }

private:
    const uint8_t* data_;
    size_t length_;
    size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace stavik::data
