/*
 * Builds and frees the reference-counted block behind a shared text: header, characters and a
 * closing NUL in one allocation.
 */
#include "engine/shared_text.h"

#include <cstring>
#include <limits>
#include <new>

SharedText::Block* SharedText::Make(std::string_view text)
{
    // Empty text has no block, so a null pointer is a valid state.
    if (text.empty())
        return nullptr;
    // Keeps the length, and header plus text, within uint32_t.
    if (text.size() > std::numeric_limits<uint32_t>::max() - sizeof(Block))
        throw std::bad_alloc();
    void* memory = ::operator new(sizeof(Block) + text.size() + 1);
    Block* block = ::new (memory) Block{{1}, static_cast<uint32_t>(text.size())};
    char* chars = static_cast<char*>(memory) + sizeof(Block);
    std::memcpy(chars, text.data(), text.size());
    chars[text.size()] = '\0';
    return block;
}

void SharedText::Release() noexcept
{
    // Only the holder that drops the last reference frees the block.
    if (!block_ || block_->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    block_->~Block();
    ::operator delete(block_);
    block_ = nullptr;
}

std::string SharedText::Join(std::string_view a, std::string_view b)
{
    std::string out;
    out.reserve(a.size() + b.size());
    return out.append(a).append(b);
}
