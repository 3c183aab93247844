// Objects by name: an open-addressing set of object pointers hashed by the
// name each object holds, so that no name is stored twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace stavik {

class BacnetObject;

class NameIndex {
public:
    BacnetObject* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // The object's name must be unused; false when out of memory.
    bool insert(BacnetObject* object);
    // Removes the entry of the object under the name it had when inserted.
    void erase(std::string_view name);
    size_t size() const { return size_; }

private:
    // Where name is, or the empty slot that ends its probe.
    size_t slotOf(std::string_view name, uint32_t hash) const;
    void place(BacnetObject* object, uint32_t hash);
    void grow();
    std::vector<BacnetObject*> objects_; // null: empty; size a power of two
    std::vector<uint32_t> hashes_;       // hash of each slot's name: probes and growth read no names
    size_t size_ = 0;
};

} // namespace stavik
