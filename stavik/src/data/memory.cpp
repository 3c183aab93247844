// Stack memory: plain zeroed heap blocks and a counted init/term pair.
#include <atomic>
#include <cstdlib>

#include "stavik.h"

namespace {
std::atomic<int> g_memUsers{0};
}

extern "C" {

void stavik_mem_init(void) { g_memUsers.fetch_add(1); }

void stavik_mem_term(void) {
    int users = g_memUsers.load();
    while (users > 0 && !g_memUsers.compare_exchange_weak(users, users - 1)) {
    }
}

void* stavik_malloc(size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

void stavik_free(void* block) { std::free(block); }

}  // extern "C"
