/*
 * Packs an identifier into one block and reads it back: "Pump" takes 8 bytes, four for the length
 * and four for the characters.
 */
#include "opc/opc_item_name.h"

#include <cstring>
#include <limits>
#include <new>

OpcItemName::OpcItemName(std::string_view text)
{
    if (text.size() > std::numeric_limits<uint32_t>::max())
        throw std::bad_alloc();
    const auto length = static_cast<uint32_t>(text.size());
    data_ = std::make_unique_for_overwrite<char[]>(sizeof length + text.size());
    std::memcpy(data_.get(), &length, sizeof length);
    // An empty view may have a null data pointer, which memcpy must not receive.
    if (length)
        std::memcpy(data_.get() + sizeof length, text.data(), text.size());
}

std::string_view OpcItemName::view() const
{
    uint32_t length = 0;
    std::memcpy(&length, data_.get(), sizeof length);
    return {data_.get() + sizeof length, length};
}
