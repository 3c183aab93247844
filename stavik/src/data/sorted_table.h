// A sorted table of owned element pointers with binary search.
#pragma once

#include <vector>

#include "stavik.h"

struct StavikTable {
    stavik_destroy_fn destroy = nullptr;
    stavik_compare_fn compare = nullptr;
    bool replaceEqual = false;
    std::vector<void*> elements;  // sorted by compare, never null
    size_t nextHint = 0;          // where the next insert of ascending keys lands
};

namespace stavik::data {

// Position of the first element not less than key.
size_t LowerBound(const StavikTable& table, const void* key);
// Takes ownership; gives the stored element (see stavik_st_insert).
void* Insert(StavikTable& table, void* element);
void* Find(const StavikTable& table, const void* key);
void RemoveAll(StavikTable& table);

}  // namespace stavik::data
