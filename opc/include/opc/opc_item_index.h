// The items of one group by identifier (case-sensitive): the identifiers one
// after the other in one text, and an open-addressing table of their places
// in it with the item handles.  About 15 bytes per item beside its text, where
// a map node with a name block of its own took over 80.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/open_addressing_table.h"

class OpcItemIndex {
public:
    // The handle stored for name, or null.
    int32_t* Find(std::string_view name);
    // Stores name, which must not be present yet; throws std::bad_alloc.
    void Insert(std::string_view name, int32_t handle);
    // False when name is not present.
    bool Erase(std::string_view name);
    size_t size() const { return table_.size(); }
    bool empty() const { return table_.empty(); }

private:
    struct Slot {
        uint32_t offset = kFree; // into text_
        uint32_t length = 0;
        int32_t handle = -1;
        bool IsFree() const { return offset == kFree; }
    };
    static constexpr uint32_t kFree = UINT32_MAX;

    static std::string_view NameIn(std::string_view text, const Slot& slot) { return text.substr(slot.offset, slot.length); }

    // The hash of a stored slot is the hash of its name in text_.
    struct HashOfSlot {
        const std::string& text;
        size_t operator()(const Slot& slot) const;
    };

    // The slot of name (true), or the free slot where it would go (false).
    bool Locate(std::string_view name, size_t& index) const;
    // Drops the text of erased names once it is most of the text.
    void Compact();

    OpenAddressingTable<Slot> table_;
    std::string text_;
    size_t erasedText_ = 0; // characters of text_ no slot uses
};
