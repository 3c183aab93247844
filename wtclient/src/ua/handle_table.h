// Client handles of monitored items: a slot index in the low bits and the
// slot's reuse count in the high bits, so a lookup is an array access and a
// late notification for a removed item does not reach the slot's next user.
// Handle 0 is never issued.  Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

namespace wt::ua {

template <class T> class HandleTable {
public:
    static constexpr unsigned kIndexBits = 24;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;

    // 0 when every slot is taken.
    uint32_t insert(T value) {
        uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            if (slots_.size() > kIndexMask)
                return 0;
            if (slots_.empty())
                slots_.emplace_back(); // index 0 unused
            index = static_cast<uint32_t>(slots_.size());
            slots_.emplace_back();
        }
        Slot& s = slots_[index];
        s.value = std::move(value);
        s.used = true;
        return index | (s.generation << kIndexBits);
    }

    T* find(uint32_t handle) {
        uint32_t index = handle & kIndexMask;
        if (index == 0 || index >= slots_.size())
            return nullptr;
        Slot& s = slots_[index];
        return s.used && s.generation == handle >> kIndexBits ? &s.value : nullptr;
    }

    // Starts loading the slot of handle, for a find soon after.
    void prefetch(uint32_t handle) const {
        uint32_t index = handle & kIndexMask;
        if (index < slots_.size())
            __builtin_prefetch(&slots_[index]);
    }

    // The value taken out; a default T when the handle is not in use.
    T erase(uint32_t handle) {
        T* v = find(handle);
        if (!v)
            return T{};
        Slot& s = slots_[handle & kIndexMask];
        T out = std::move(s.value);
        s.value = T{};
        s.used = false;
        s.generation = (s.generation + 1) & (0xFFFFFFFFu >> kIndexBits);
        free_.push_back(handle & kIndexMask);
        return out;
    }

private:
    struct Slot {
        T value{};
        uint32_t generation = 0;
        bool used = false;
    };
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
};

} // namespace wt::ua
