// An immutable text whose copies share one block: a tag's object name that
// equals its tag name, and every copy of a record, cost no further copy of
// the characters.  Reads like a const std::string; assigning replaces the
// text of this one copy only.  Copies may be made on several threads.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

// Holds one pointer to a counted block that has the characters right behind its header. Copying
// adds a reference, moving hands the pointer over, and the destructor gives the reference back
// through Release. Each assignment first builds a temporary and then swaps pointers with it, so
// the old block is let go by the temporary's destructor. Reading, comparing and joining go through
// view(), which treats a null pointer as the empty text. The count is atomic but the pointer is
// not: assigning to one object while another thread uses that same object needs a lock outside.
class SharedText {
public:
    SharedText() noexcept = default;
    explicit SharedText(std::string_view text) : block_(Make(text)) {}
    SharedText(const SharedText& other) noexcept : block_(other.block_) { Retain(); }
    // Takes over other's reference, so the count stays as it is; other must become null or its
    // destructor would give the same reference back again.
    SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    ~SharedText() { Release(); }

    SharedText& operator=(const SharedText& other) noexcept
    {
        // The reference is added before the old one is dropped, so assigning an object to itself
        // keeps the block alive.
        SharedText copy(other);
        Swap(copy);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept
    {
        SharedText moved(std::move(other));
        Swap(moved);
        return *this;
    }
    SharedText& operator=(std::string_view text)
    {
        // The new block is made before the old one is released, so text may view this object's own
        // characters.
        SharedText made(text);
        Swap(made);
        return *this;
    }
    SharedText& operator=(const std::string& text) { return *this = std::string_view(text); }
    // text must not be null: string_view measures it up to its terminator.
    SharedText& operator=(const char* text) { return *this = std::string_view(text); }

    const char* c_str() const noexcept { return block_ ? TextOf(block_) : ""; }
    const char* data() const noexcept { return c_str(); }
    size_t size() const noexcept { return block_ ? block_->length : 0; }
    size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    // Valid only while some copy still holds the block; assigning to this object may end that.
    std::string_view view() const noexcept { return {c_str(), size()}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }
    // Whether both share one block (a copy, not only an equal text).
    bool SharesWith(const SharedText& other) const noexcept { return block_ == other.block_; }

    size_t rfind(char c, size_t pos = std::string_view::npos) const noexcept { return view().rfind(c, pos); }
    size_t find(std::string_view text, size_t pos = 0) const noexcept { return view().find(text, pos); }
    std::string substr(size_t pos, size_t count = std::string_view::npos) const
    {
        // A pos past the end throws std::out_of_range: for "abc", 3 gives an empty string and 4
        // throws.
        return std::string(view().substr(pos, count));
    }
    int compare(std::string_view text) const noexcept { return view().compare(text); }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.view() == b.view(); }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept
    {
        return a.view() <=> b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept
    {
        return a.view() <=> b;
    }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }
    friend std::string operator+(std::string_view a, const SharedText& b) { return Join(a, b.view()); }
    friend std::string operator+(const SharedText& a, std::string_view b) { return Join(a.view(), b); }
    // Without this exact match a literal would convert equally well to string_view and
    // std::string, and the call would be ambiguous.
    friend std::string operator+(const char* a, const SharedText& b) { return Join(a, b.view()); }
    friend std::string operator+(const SharedText& a, const char* b) { return Join(a.view(), b); }
    friend std::string operator+(const std::string& a, const SharedText& b) { return Join(a, b.view()); }
    friend std::string operator+(const SharedText& a, const std::string& b) { return Join(a.view(), b); }

private:
    // Followed by length characters and a zero.
    struct Block {
        std::atomic<uint32_t> refs;
        uint32_t length;
    };
    static const char* TextOf(const Block* block) noexcept { return reinterpret_cast<const char*>(block + 1); }
    static Block* Make(std::string_view text);
    static std::string Join(std::string_view a, std::string_view b);
    void Retain() noexcept
    {
        // Relaxed order is enough: the copied object already holds a reference, so the count
        // cannot reach zero meanwhile.
        if (block_)
            block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void Release() noexcept;
    // The counts stay untouched because each block keeps the same number of owners.
    void Swap(SharedText& other) noexcept { std::swap(block_, other.block_); }

    Block* block_ = nullptr; // null: empty
};
