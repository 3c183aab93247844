// Open-addressing hash map for small trivially copyable keys and values
// (handles, object keys, record pointers) over OpenAddressingTable: no
// per-entry allocation, which keeps the indexes of 100,000 tags small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "platform/open_addressing_table.h"

// Spreads every bit of x over the low bits used as the slot index.
inline uint64_t MixBits(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

template <class Key, class Value, class Hash, class Equal = std::equal_to<Key>>
class FlatHashMap {
    static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_copyable_v<Value>);

public:
    size_t size() const { return table_.size(); }
    bool empty() const { return table_.empty(); }

    Value* find(const Key& key)
    {
        size_t i = 0;
        return Locate(key, i) ? &table_.at(i).value : nullptr;
    }
    const Value* find(const Key& key) const { return const_cast<FlatHashMap*>(this)->find(key); }
    bool contains(const Key& key) const { return find(key) != nullptr; }

    // The value of key, inserted value-initialised when missing.
    Value& operator[](const Key& key)
    {
        size_t i = 0;
        if (Locate(key, i))
            return table_.at(i).value;
        if (table_.MakeRoomForOne(HashOfSlot{}))
            Locate(key, i);
        return table_.Fill(i, Slot{key, true, Value{}}).value;
    }

    bool erase(const Key& key)
    {
        size_t i = 0;
        if (!Locate(key, i))
            return false;
        table_.EraseAt(i, HashOfSlot{});
        return true;
    }

    // Erases every entry for which pred(key, value) holds.
    template <class Pred>
    void erase_if(Pred pred)
    {
        std::vector<Key> doomed;
        ForEach([&](const Key& k, const Value& v) {
            if (pred(k, v))
                doomed.push_back(k);
        });
        for (const Key& k : doomed)
            erase(k);
    }

    template <class Fn>
    void ForEach(Fn fn) const
    {
        table_.ForEach([&](const Slot& slot) { fn(slot.key, slot.value); });
    }

    // Frees the array.
    void clear() { table_.clear(); }

    void reserve(size_t n) { table_.Reserve(n, HashOfSlot{}); }

private:
    // The flag sits between key and value, where the value's alignment
    // leaves padding for the keys and values in use.
    struct Slot {
        Key key;
        bool used = false;
        Value value;
        bool IsFree() const { return !used; }
    };
    struct HashOfSlot {
        size_t operator()(const Slot& slot) const { return static_cast<size_t>(Hash{}(slot.key)); }
    };

    bool Locate(const Key& key, size_t& index) const
    {
        return table_.Locate(
            static_cast<size_t>(Hash{}(key)), [&](const Slot& slot) { return Equal{}(slot.key, key); }, index);
    }

    OpenAddressingTable<Slot> table_;
};
