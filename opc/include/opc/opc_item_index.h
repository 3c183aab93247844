// The items of one group by identifier (case-sensitive): the identifiers one
// after the other in one text, and an open-addressing table of their places
// in it with the item handles.  About 15 bytes per item beside its text, where
// a map node with a name block of its own took over 80.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class OpcItemIndex {
public:
    // The handle stored for name, or null.
    int32_t* Find(std::string_view name);
    // Stores name, which must not be present yet; throws std::bad_alloc.
    void Insert(std::string_view name, int32_t handle);
    // False when name is not present.
    bool Erase(std::string_view name);
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    struct Slot {
        uint32_t offset = kEmpty; // into text_; kEmpty: a free slot
        uint32_t length = 0;
        int32_t handle = -1;
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;

    std::string_view NameOf(const Slot& slot) const { return std::string_view(text_).substr(slot.offset, slot.length); }
    size_t Home(std::string_view name) const;
    // The slot of name (true), or the free slot where it would go (false).
    bool Locate(std::string_view name, size_t& index) const;
    void Rehash(size_t capacity);
    // Drops the text of erased names once it is most of the text.
    void Compact();

    std::unique_ptr<Slot[]> slots_;
    size_t capacity_ = 0; // a power of two, or 0
    size_t size_ = 0;
    std::string text_;
    size_t erasedText_ = 0; // characters of text_ no slot uses
};
