// The slots of an open-addressing hash table: one power-of-two array, linear
// probing, at most 80% full, backward-shift erase (no tombstones).  What a key
// is stays with the user: a lookup takes the key's hash and a test on a stored
// slot, and growth and erase take the hash of a stored slot, so a slot may
// hold a key that only means something beside other data (a place in a text).
//
// Slot is trivially copyable; Slot{} is a free slot and slot.IsFree() says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

template <class Slot>
class OpenAddressingTable {
    static_assert(std::is_trivially_copyable_v<Slot>);

public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    Slot& at(size_t index) { return slots_[index]; }
    const Slot& at(size_t index) const { return slots_[index]; }

    // The index of the slot for which matches(slot) holds (true), or of the
    // free slot where such a slot would go (false).
    template <class Matches>
    bool Locate(size_t hash, Matches&& matches, size_t& index) const
    {
        if (capacity_ == 0)
            return false;
        for (size_t i = hash & Mask();; i = Next(i)) {
            const Slot& slot = slots_[i];
            if (slot.IsFree()) {
                index = i;
                return false;
            }
            if (matches(slot)) {
                index = i;
                return true;
            }
        }
    }

    // Grows the array so that one more slot fits; false when it had room.
    // Indexes from Locate are stale after true.  On std::bad_alloc the table is
    // unchanged.  hashOf(slot) gives the hash of a stored slot.
    template <class HashOf>
    bool MakeRoomForOne(HashOf&& hashOf)
    {
        if (!Crowded(size_ + 1, capacity_))
            return false;
        Rehash(capacity_ ? capacity_ * 2 : kMinCapacity, hashOf);
        return true;
    }

    template <class HashOf>
    void Reserve(size_t count, HashOf&& hashOf)
    {
        size_t capacity = capacity_ ? capacity_ : kMinCapacity;
        while (Crowded(count, capacity))
            capacity *= 2;
        if (capacity != capacity_)
            Rehash(capacity, hashOf);
    }

    // Stores slot at a free index that Locate gave, after MakeRoomForOne.
    Slot& Fill(size_t index, const Slot& slot)
    {
        slots_[index] = slot;
        ++size_;
        return slots_[index];
    }

    // Frees the slot at index; later slots of its probe run move back so that
    // no lookup stops at the hole.
    template <class HashOf>
    void EraseAt(size_t index, HashOf&& hashOf)
    {
        size_t hole = index;
        for (size_t j = Next(hole); !slots_[j].IsFree(); j = Next(j)) {
            const size_t home = hashOf(slots_[j]) & Mask();
            const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (stays)
                continue;
            slots_[hole] = slots_[j];
            hole = j;
        }
        slots_[hole] = Slot{};
        --size_;
    }

    // fn(slot) for every stored slot; fn may change what the hash does not see.
    template <class Fn>
    void ForEach(Fn&& fn)
    {
        for (size_t i = 0; i < capacity_; ++i)
            if (!slots_[i].IsFree())
                fn(slots_[i]);
    }
    template <class Fn>
    void ForEach(Fn&& fn) const
    {
        for (size_t i = 0; i < capacity_; ++i)
            if (!slots_[i].IsFree())
                fn(static_cast<const Slot&>(slots_[i]));
    }

    // Frees the array.
    void clear()
    {
        slots_.reset();
        capacity_ = size_ = 0;
    }

private:
    static constexpr size_t kMinCapacity = 16;

    static bool Crowded(size_t count, size_t capacity) { return count * 5 > capacity * 4; }
    size_t Mask() const { return capacity_ - 1; }
    size_t Next(size_t i) const { return (i + 1) & Mask(); }

    template <class HashOf>
    void Rehash(size_t capacity, HashOf& hashOf)
    {
        std::unique_ptr<Slot[]> slots(new Slot[capacity]());
        std::swap(slots, slots_);
        const size_t old = capacity_;
        capacity_ = capacity;
        for (size_t i = 0; i < old; ++i) {
            if (slots[i].IsFree())
                continue;
            size_t j = hashOf(slots[i]) & Mask();
            while (!slots_[j].IsFree())
                j = Next(j);
            slots_[j] = slots[i];
        }
    }

    std::unique_ptr<Slot[]> slots_;
    size_t capacity_ = 0; // a power of two, or 0
    size_t size_ = 0;
};
