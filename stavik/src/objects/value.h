// An owned stack value (BACnetData) with value semantics.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "data/value.h"
#include "stavik.h"

namespace stavik {

class Value {
public:
    Value() { std::memset(&d_, 0, sizeof d_); }
    explicit Value(const BACnetData& source); // deep copy; EMPTY when the copy fails
    ~Value() {
        if (d_.tag != STAVIK_TYPE_EMPTY && data::OwnsMemory(d_.tag))
            release();
    }
    Value(const Value& other);
    Value& operator=(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;

    // Takes over what data owns and leaves it zeroed.
    static Value Adopt(BACnetData& data);

    static Value Null();
    static Value Boolean(bool v);
    static Value Unsigned(uint32_t v);
    static Value Signed(int32_t v);
    static Value Real(float v);
    static Value Enumerated(uint32_t v);
    static Value Text(std::string_view text);
    static Value ObjectId(uint32_t type, uint32_t instance);
    static Value Date(const BACnetDate& d);
    static Value Time(const BACnetTime& t);
    // Bit string of count bits, bit i set when bit i of mask is set.
    static Value Bits(unsigned count, uint64_t mask);
    static Value BitsFromList(unsigned count, const unsigned* setBits, size_t n);
    static Value List(uint32_t listType);

    const BACnetData& raw() const { return d_; }
    BACnetData& raw() { return d_; }
    uint32_t tag() const { return d_.tag; }
    bool empty() const { return d_.tag == STAVIK_TYPE_EMPTY; }
    bool isNull() const { return d_.tag == STAVIK_TYPE_NULL; }

    // Appends a copy of element to a list value.
    bool append(const Value& element);
    std::string text() const; // character string content, else empty

    bool operator==(const Value& other) const;

private:
    void release();
    BACnetData d_;
};

bool ValuesEqual(const BACnetData& a, const BACnetData& b);

} // namespace stavik
