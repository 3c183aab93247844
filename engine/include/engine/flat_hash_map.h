// Open-addressing hash map for small trivially copyable keys and values
// (handles, object keys, record pointers): one array of slots and one of
// occupancy bytes, linear probing (at most 80% full), backward-shift erase.  No per-entry
// allocation, which keeps the indexes of 100,000 tags small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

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
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    Value* find(const Key& key)
    {
        size_t i = 0;
        return Locate(key, i) ? &slots_[i].value : nullptr;
    }
    const Value* find(const Key& key) const { return const_cast<FlatHashMap*>(this)->find(key); }
    bool contains(const Key& key) const { return find(key) != nullptr; }

    // The value of key, inserted value-initialised when missing.
    Value& operator[](const Key& key)
    {
        size_t i = 0;
        if (Locate(key, i))
            return slots_[i].value;
        if ((size_ + 1) * 5 > capacity_ * 4) {
            Rehash(capacity_ ? capacity_ * 2 : 16);
            Locate(key, i);
        }
        used_[i] = 1;
        slots_[i] = Slot{key, Value{}};
        ++size_;
        return slots_[i].value;
    }

    bool erase(const Key& key)
    {
        size_t i = 0;
        if (!Locate(key, i))
            return false;
        // Move later entries of the probe run back so that lookups never
        // stop at the hole.
        size_t hole = i;
        for (size_t j = Next(hole); used_[j]; j = Next(j)) {
            size_t home = Home(slots_[j].key);
            bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (stays)
                continue;
            slots_[hole] = slots_[j];
            hole = j;
        }
        used_[hole] = 0;
        --size_;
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
        for (size_t i = 0; i < capacity_; ++i)
            if (used_[i])
                fn(slots_[i].key, slots_[i].value);
    }

    // Frees the arrays.
    void clear()
    {
        slots_.reset();
        used_.reset();
        capacity_ = size_ = 0;
    }

    void reserve(size_t n)
    {
        size_t capacity = capacity_ ? capacity_ : 16;
        while (n * 5 > capacity * 4)
            capacity *= 2;
        if (capacity != capacity_)
            Rehash(capacity);
    }

private:
    struct Slot {
        Key key;
        Value value;
    };

    size_t Home(const Key& key) const { return static_cast<size_t>(Hash{}(key)) & (capacity_ - 1); }
    size_t Next(size_t i) const { return (i + 1) & (capacity_ - 1); }

    // Slot of key (true), or the free slot where it would go (false).
    bool Locate(const Key& key, size_t& index) const
    {
        if (capacity_ == 0)
            return false;
        for (size_t i = Home(key);; i = Next(i)) {
            if (!used_[i]) {
                index = i;
                return false;
            }
            if (Equal{}(slots_[i].key, key)) {
                index = i;
                return true;
            }
        }
    }

    void Rehash(size_t capacity)
    {
        std::unique_ptr<Slot[]> oldSlots = std::move(slots_);
        std::unique_ptr<uint8_t[]> oldUsed = std::move(used_);
        size_t oldCapacity = capacity_;
        slots_.reset(new Slot[capacity]);
        used_.reset(new uint8_t[capacity]());
        capacity_ = capacity;
        for (size_t i = 0; i < oldCapacity; ++i) {
            if (!oldUsed[i])
                continue;
            size_t j = Home(oldSlots[i].key);
            while (used_[j])
                j = Next(j);
            used_[j] = 1;
            slots_[j] = oldSlots[i];
        }
    }

    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<uint8_t[]> used_;
    size_t capacity_ = 0;
    size_t size_ = 0;
};
