/*
 * Maps item names to handles with all names joined in one string; a hash slot holds just offset,
 * length and handle. Erased names stay in the text until Compact rewrites it.
 */
#include "opc/opc_item_index.h"

#include <functional>
#include <new>

namespace {

size_t HashOfName(std::string_view name)
{
    return std::hash<std::string_view>{}(name);
}

} // namespace

size_t OpcItemIndex::HashOfSlot::operator()(const Slot& slot) const
{
    return HashOfName(NameIn(text, slot));
}

bool OpcItemIndex::Locate(std::string_view name, size_t& index) const
{
    return table_.Locate(
        HashOfName(name), [&](const Slot& slot) { return slot.length == name.size() && NameIn(text_, slot) == name; },
        index);
}

int32_t* OpcItemIndex::Find(std::string_view name)
{
    size_t i = 0;
    // The pointer goes into the table, so the next Insert or Erase may invalidate it.
    return Locate(name, i) ? &table_.at(i).handle : nullptr;
}

void OpcItemIndex::Insert(std::string_view name, int32_t handle)
{
    if (text_.size() + name.size() >= kFree)
        throw std::bad_alloc();
    // Growing moves slots, so it comes before Locate. The name must not be present yet: Locate's
    // result is not checked.
    table_.MakeRoomForOne(HashOfSlot{text_});
    size_t i = 0;
    Locate(name, i);
    const auto offset = static_cast<uint32_t>(text_.size());
    text_.append(name);
    table_.Fill(i, Slot{offset, static_cast<uint32_t>(name.size()), handle});
}

bool OpcItemIndex::Erase(std::string_view name)
{
    size_t i = 0;
    if (!Locate(name, i))
        return false;
    // Read before EraseAt, which may move another slot here.
    erasedText_ += table_.at(i).length;
    table_.EraseAt(i, HashOfSlot{text_});
    if (table_.empty()) {
        *this = OpcItemIndex();
        return true;
    }
    Compact();
    return true;
}

void OpcItemIndex::Compact()
{
    // With 10000 characters of text, 4500 erased are left alone and 5000 trigger the rewrite.
    if (erasedText_ < 4096 || erasedText_ * 2 < text_.size())
        return;
    std::string text;
    try {
        text.reserve(text_.size() - erasedText_);
    } catch (const std::bad_alloc&) {
        return; // stays as it is; tried again at the next removal
    }
    // Offsets change but names do not, so hashes and slot positions stay valid.
    table_.ForEach([&](Slot& slot) {
        const auto offset = static_cast<uint32_t>(text.size());
        text.append(NameIn(text_, slot));
        slot.offset = offset;
    });
    text_ = std::move(text);
    erasedText_ = 0;
}
