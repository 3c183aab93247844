// Element functions for the sorted tables the program hands to the stack:
// property value lists and object record tables, in the program's key order.
#pragma once

#include <cstdint>

#include "stavik.h"

namespace stack_tables {

// Lexicographic order: the first differing position decides and later ones are not looked at, so
// {0,8,5} against {0,8,7} gives -1 at the third number. Comparing instead of subtracting keeps
// extreme int32_t keys from overflowing.
inline int CompareKeys(const int32_t* x, const int32_t* y, int n) {
    for (int i = 0; i < n; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

inline int CompareValues(const void* a, const void* b) {
    const auto* x = static_cast<const StavikPropertyValue*>(a);
    const auto* y = static_cast<const StavikPropertyValue*>(b);
    // The field order here is the sort order and must match ky below; the 6 passed on must equal
    // the length of both arrays.
    const int32_t kx[] = {x->kind, x->device_instance, x->object_type, x->object_instance, x->property_id, x->array_index};
    const int32_t ky[] = {y->kind, y->device_instance, y->object_type, y->object_instance, y->property_id, y->array_index};
    return CompareKeys(kx, ky, 6);
}

// The two values are cleared first because they are reached through the element, which is freed
// last.
inline void FreeValue(void* element) {
    auto* e = static_cast<StavikPropertyValue*>(element);
    stavik_ClearBACnetDataType(&e->value);
    stavik_ClearBACnetDataType(&e->value2);
    stavik_free(e);
}

inline int CompareRecords(const void* a, const void* b) {
    const auto* x = static_cast<const StavikObject*>(a);
    const auto* y = static_cast<const StavikObject*>(b);
    // Only the identity counts, so a probe needs no name or properties.
    const int32_t kx[] = {x->device_instance, x->object_type, x->object_instance};
    const int32_t ky[] = {y->device_instance, y->object_type, y->object_instance};
    return CompareKeys(kx, ky, 3);
}

} // namespace stack_tables
