/*
 * Finds objects by name with linear probing over two parallel arrays, one of pointers and one of
 * hashes. Names are read through the pointers, so an object must stay alive with its name
 * unchanged from insert until erase. An empty slot ends a probe, which is why insert keeps free
 * room and erase closes the gaps it makes.
 */
#include "objects/name_index.h"

#include <functional>
#include <new>

#include "objects/bacnet_object.h"

namespace stavik {

namespace {

uint32_t HashOf(std::string_view name) {
    const uint64_t h = std::hash<std::string_view>{}(name);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

} // namespace

// Needs a non-empty table. The hash is compared first, so a name is read only when the hashes
// agree.
size_t NameIndex::slotOf(std::string_view name, uint32_t hash) const {
    const size_t mask = objects_.size() - 1;
    size_t i = hash & mask;
    while (objects_[i] && (hashes_[i] != hash || objects_[i]->name() != name))
        i = (i + 1) & mask;
    return i;
}

BacnetObject* NameIndex::find(std::string_view name) const {
    if (objects_.empty())
        return nullptr;
    return objects_[slotOf(name, HashOf(name))];
}

void NameIndex::place(BacnetObject* object, uint32_t hash) {
    const size_t mask = objects_.size() - 1;
    size_t i = hash & mask;
    while (objects_[i])
        i = (i + 1) & mask;
    objects_[i] = object;
    hashes_[i] = hash;
}

// Both new arrays are allocated before the swap, so a failed allocation leaves the index as it
// was.
void NameIndex::grow() {
    const size_t capacity = objects_.empty() ? 16 : objects_.size() * 2;
    std::vector<BacnetObject*> objects(capacity, nullptr);
    std::vector<uint32_t> hashes(capacity, 0);
    objects.swap(objects_);
    hashes.swap(hashes_);
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i])
            place(objects[i], hashes[i]);
}

// The first insert sees 4 > 0 and makes 16 slots; the 13th sees 52 > 48 and doubles them to 32.
bool NameIndex::insert(BacnetObject* object) {
    // at most 3/4 full
    if ((size_ + 1) * 4 > objects_.size() * 3) {
        try {
            grow();
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    place(object, HashOf(object->name()));
    ++size_;
    return true;
}

void NameIndex::erase(std::string_view name) {
    if (objects_.empty())
        return;
    const size_t mask = objects_.size() - 1;
    size_t hole = slotOf(name, HashOf(name));
    if (!objects_[hole])
        return;
    objects_[hole] = nullptr;
    --size_;
    // Backward shift: move up every later entry of the run whose home slot
    // does not lie between the hole and it.
    for (size_t i = (hole + 1) & mask; objects_[i]; i = (i + 1) & mask) {
        const size_t home = hashes_[i] & mask;
        // The second form handles a run that wraps past the end: with 16 slots, hole 15 and i 1,
        // home 0 stays but home 15 moves into the hole.
        const bool staysAfterHole = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (staysAfterHole)
            continue;
        objects_[hole] = objects_[i];
        hashes_[hole] = hashes_[i];
        objects_[i] = nullptr;
        hole = i;
    }
}

} // namespace stavik
