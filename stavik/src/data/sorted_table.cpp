/*
 * Keeps element pointers in the order of a caller's compare function and finds them by binary
 * search, behind a C interface. Inserting, finding and removing rely on that order, so a stored
 * element must not be changed in a way that alters its place. The table owns what it stores and
 * passes an element to the destroy function, if there is one, when it is replaced, removed or
 * turned away as a duplicate.
 */
#include "data/sorted_table.h"

#include <algorithm>
#include <new>

namespace stavik::data {

namespace {
void Destroy(const StavikTable& table, void* element) {
    if (table.destroy) table.destroy(element);
}
}  // namespace

// compare gets the element first and the key second. With 10, 20, 30, key 25 gives 2 and key 40
// gives 3, the size.
size_t LowerBound(const StavikTable& table, const void* key) {
    auto at = std::lower_bound(table.elements.begin(), table.elements.end(), key,
                               [&](void* element, const void* k) { return table.compare(element, k) < 0; });
    return static_cast<size_t>(at - table.elements.begin());
}

namespace {
// Keys often arrive in ascending order (object lists, files): try the slot
// after the previous insert before searching.
bool FitsAt(const StavikTable& table, size_t at, const void* element) {
    // Both neighbours are checked, so a hint gone stale after a removal costs only a search. After
    // inserting 10 and 20 the hint is 2: 30 fits there, while 15 does not and LowerBound gives 1.
    const auto& elements = table.elements;
    if (at > elements.size()) return false;
    if (at > 0 && table.compare(elements[at - 1], element) >= 0) return false;
    return at == elements.size() || table.compare(elements[at], element) >= 0;
}
}  // namespace

// The caller must go on with the returned pointer: when an equal element is kept, or memory runs
// out, the one passed in has already been handed to destroy.
void* Insert(StavikTable& table, void* element) {
    if (!element) return nullptr;
    const size_t at = FitsAt(table, table.nextHint, element) ? table.nextHint : LowerBound(table, element);
    table.nextHint = at + 1;
    if (at < table.elements.size() && table.compare(table.elements[at], element) == 0) {
        if (!table.replaceEqual) {
            Destroy(table, element);
            return table.elements[at];
        }
        void* old = table.elements[at];
        table.elements[at] = element;
        Destroy(table, old);
        return element;
    }
    try {
        table.elements.insert(table.elements.begin() + static_cast<std::ptrdiff_t>(at), element);
    } catch (const std::bad_alloc&) {
        Destroy(table, element);
        return nullptr;
    }
    return element;
}

void* Find(const StavikTable& table, const void* key) {
    if (!key) return nullptr;
    const size_t at = LowerBound(table, key);
    if (at < table.elements.size() && table.compare(table.elements[at], key) == 0) return table.elements[at];
    return nullptr;
}

void RemoveAll(StavikTable& table) {
    // Detach first: a release function may look at the table.
    std::vector<void*> elements;
    elements.swap(table.elements);
    for (void* element : elements) Destroy(table, element);
}

}  // namespace stavik::data

using namespace stavik::data;

extern "C" {

StavikTable* stavik_st_create(int element_size, stavik_destroy_fn destroy, int owns, stavik_compare_fn compare,
                              int unique_flag, int reserved) {
    if (owns != 1 || !compare) return nullptr;
    auto* table = new (std::nothrow) StavikTable;
    if (!table) return nullptr;
    table->destroy = destroy;
    table->compare = compare;
    // An equal key is stored once either way; the flag decides whether the new element or the old
    // one survives.
    table->replaceEqual = unique_flag != 0;
    return table;
}

void* stavik_st_insert(StavikTable* table, void* element, int reserved1, int reserved2) {
    if (!table) return nullptr;
    return Insert(*table, element);
}

void* stavik_st_find_by_index(StavikTable* table, const void* key, int reserved) {
    return table ? Find(*table, key) : nullptr;
}

int stavik_st_size(const StavikTable* table) { return table ? static_cast<int>(table->elements.size()) : 0; }

void* stavik_item_by_index(const StavikTable* table, int reserved, int index) {
    if (!table || index < 0 || static_cast<size_t>(index) >= table->elements.size()) return nullptr;
    return table->elements[static_cast<size_t>(index)];
}

void stavik_st_remove_all(StavikTable* table) {
    if (table) RemoveAll(*table);
}

int stavik_st_remove(StavikTable* table, const void* key) {
    if (!table || !key) return -1;
    const size_t at = LowerBound(*table, key);
    if (at >= table->elements.size() || table->compare(table->elements[at], key) != 0) return -1;
    void* element = table->elements[at];
    // Taken out before its release, so the destroy function meets a table that no longer holds it.
    table->elements.erase(table->elements.begin() + static_cast<std::ptrdiff_t>(at));
    if (table->destroy) table->destroy(element);
    return 0;
}

void stavik_st_delete(StavikTable* table) {
    if (!table) return;
    RemoveAll(*table);
    delete table;
}

}  // extern "C"
