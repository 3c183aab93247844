#include "opc/opc_item_index.h"

#include <functional>
#include <new>

size_t OpcItemIndex::Home(std::string_view name) const
{
    return std::hash<std::string_view>{}(name) & (capacity_ - 1);
}

bool OpcItemIndex::Locate(std::string_view name, size_t& index) const
{
    if (capacity_ == 0)
        return false;
    for (size_t i = Home(name);; i = (i + 1) & (capacity_ - 1)) {
        const Slot& slot = slots_[i];
        if (slot.offset == kEmpty) {
            index = i;
            return false;
        }
        if (slot.length == name.size() && NameOf(slot) == name) {
            index = i;
            return true;
        }
    }
}

int32_t* OpcItemIndex::Find(std::string_view name)
{
    size_t i = 0;
    return Locate(name, i) ? &slots_[i].handle : nullptr;
}

void OpcItemIndex::Insert(std::string_view name, int32_t handle)
{
    if (text_.size() + name.size() >= kEmpty)
        throw std::bad_alloc();
    if ((size_ + 1) * 5 > capacity_ * 4) // at most 80% full
        Rehash(capacity_ ? capacity_ * 2 : 16);
    size_t i = 0;
    Locate(name, i);
    const auto offset = static_cast<uint32_t>(text_.size());
    text_.append(name);
    slots_[i] = Slot{offset, static_cast<uint32_t>(name.size()), handle};
    ++size_;
}

bool OpcItemIndex::Erase(std::string_view name)
{
    size_t i = 0;
    if (!Locate(name, i))
        return false;
    erasedText_ += slots_[i].length;
    // Later entries of the probe run move back so that no lookup stops at the hole.
    const size_t mask = capacity_ - 1;
    size_t hole = i;
    for (size_t j = (hole + 1) & mask; slots_[j].offset != kEmpty; j = (j + 1) & mask) {
        const size_t home = Home(NameOf(slots_[j]));
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays)
            continue;
        slots_[hole] = slots_[j];
        hole = j;
    }
    slots_[hole] = Slot{};
    --size_;
    if (size_ == 0) {
        *this = OpcItemIndex();
        return true;
    }
    Compact();
    return true;
}

void OpcItemIndex::Rehash(size_t capacity)
{
    auto slots = std::make_unique<Slot[]>(capacity);
    std::swap(slots, slots_);
    const size_t old = capacity_;
    capacity_ = capacity;
    for (size_t i = 0; i < old; ++i) {
        if (slots[i].offset == kEmpty)
            continue;
        size_t j = Home(NameOf(slots[i]));
        while (slots_[j].offset != kEmpty)
            j = (j + 1) & (capacity_ - 1);
        slots_[j] = slots[i];
    }
}

void OpcItemIndex::Compact()
{
    if (erasedText_ < 4096 || erasedText_ * 2 < text_.size())
        return;
    std::string text;
    try {
        text.reserve(text_.size() - erasedText_);
    } catch (const std::bad_alloc&) {
        return; // stays as it is; tried again at the next removal
    }
    for (size_t i = 0; i < capacity_; ++i) {
        Slot& slot = slots_[i];
        if (slot.offset == kEmpty)
            continue;
        const auto offset = static_cast<uint32_t>(text.size());
        text.append(NameOf(slot));
        slot.offset = offset;
    }
    text_ = std::move(text);
    erasedText_ = 0;
}
