// Bounds-checked big-endian reading and writing over byte spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace stavik::net {

// A cursor over bytes it does not own. Failure is sticky: after a read past the end, ok() stays
// false and later reads give 0 or an empty span. A caller can therefore read several fields and
// test ok() once, but must not take a 0 as a sign of failure.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    size_t remaining() const { return bytes_.size() - pos_; }
    size_t position() const { return pos_; }
    uint8_t u8() {
        if (!need(1))
            return 0;
        return bytes_[pos_++];
    }
    uint16_t u16() {
        if (!need(2))
            return 0;
        const uint16_t v = static_cast<uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    uint32_t u32() {
        if (!need(4))
            return 0;
        const uint32_t v = uint32_t(bytes_[pos_]) << 24 | uint32_t(bytes_[pos_ + 1]) << 16 |
                           uint32_t(bytes_[pos_ + 2]) << 8 | bytes_[pos_ + 3];
        pos_ += 4;
        return v;
    }
    std::span<const uint8_t> take(size_t n) {
        if (!need(n))
            return {};
        auto s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    // Consumes everything left; after an earlier failure it gives an empty span, because take()
    // refuses.
    std::span<const uint8_t> rest() { return take(remaining()); }

private:
    bool need(size_t n) {
        // A failed read does not move pos_, yet later reads that would fit are refused too. pos_
        // never passes the end, so the subtraction in remaining() cannot wrap.
        if (!ok_ || remaining() < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Writes into a fixed caller buffer; ok() turns false once it would overflow.
class ByteWriter {
public:
    explicit ByteWriter(std::span<uint8_t> buffer) : buf_(buffer) {}
    bool ok() const { return ok_; }
    size_t size() const { return pos_; }
    std::span<const uint8_t> written() const { return buf_.first(pos_); }
    void u8(uint8_t v) {
        if (need(1))
            buf_[pos_++] = v;
    }
    void u16(uint16_t v) {
        if (need(2)) {
            buf_[pos_++] = static_cast<uint8_t>(v >> 8);
            buf_[pos_++] = static_cast<uint8_t>(v);
        }
    }
    void u32(uint32_t v) {
        // Written as two halves, so with only two bytes left the high half is stored before the
        // low half clears ok_.
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void bytes(std::span<const uint8_t> b) {
        // Copies the whole block or none of it.
        if (need(b.size())) {
            for (uint8_t x : b)
                buf_[pos_++] = x;
        }
    }
    // Overwrites a 16-bit field written earlier.
    void patchU16(size_t at, uint16_t v) {
        // Patches only bytes already written and leaves pos_ alone, so size() is unchanged.
        if (ok_ && at + 2 <= pos_) {
            buf_[at] = static_cast<uint8_t>(v >> 8);
            buf_[at + 1] = static_cast<uint8_t>(v);
        }
    }

private:
    bool need(size_t n) {
        // Comparing with the space left, rather than adding n to pos_, cannot overflow for a huge
        // n.
        if (!ok_ || buf_.size() - pos_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    std::span<uint8_t> buf_;
    size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace stavik::net
