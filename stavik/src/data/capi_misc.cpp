// C surface of connect string buffers, event message stacks, reinitialize
// request parts and error values.
#include <cstring>
#include <new>

#include "data/value.h"

// The stack keeps no queued event messages yet; the holder only exists so
// that its owners can pair create and destroy.
struct StavikEventStack {
    int unused = 0;
};

namespace {
// Event message buffers are this size; they own nothing.
constexpr size_t kEventMessageSize = 2112;
constexpr int kMaxConnectStringSize = 65536;

bool ValidSlot(const StavikPortEntry* entries, int index) {
    return entries && index >= 0 && index < STAVIK_MAX_PORTS;
}
}  // namespace

extern "C" {

char* stavik_allocate_connect_string(StavikPortEntry* entries, int index, int size) {
    if (!ValidSlot(entries, index) || size > kMaxConnectStringSize) return nullptr;
    const size_t bytes = size < STAVIK_CONNECT_STRING_SIZE ? STAVIK_CONNECT_STRING_SIZE : static_cast<size_t>(size);
    auto* buffer = static_cast<char*>(stavik_malloc(bytes));
    if (!buffer) return nullptr;
    stavik_free(entries[index].connect_string);
    entries[index].connect_string = buffer;
    return buffer;
}

void stavik_destroy_connect_string(StavikPortEntry* entries, int index) {
    if (!ValidSlot(entries, index)) return;
    stavik_free(entries[index].connect_string);
    entries[index].connect_string = nullptr;
}

void stavik_destroy_connect_strings(StavikPortEntry* entries) {
    if (!entries) return;
    for (int i = 0; i < STAVIK_MAX_PORTS; ++i) stavik_destroy_connect_string(entries, i);
}

int stavik_create_event_message_stack(StavikEventStack** out) {
    if (!out) return -1;
    *out = new (std::nothrow) StavikEventStack;
    return *out ? 0 : -1;
}

void stavik_destroy_event_message_stack(StavikEventStack* stack) { delete stack; }

void stavik_clear_event_message(void* message) {
    if (message) std::memset(message, 0, kEventMessageSize);
}

void stavik_ClearReinitializeDeviceRequest(StavikReinitializeRequest* request) {
    if (!request) return;
    stavik::data::ClearString(request->password);
    request->pending = 0;
}

void stavik_ClearBACnetError(BACnetData* error) {
    if (error) stavik::data::ClearValue(*error);
}

}  // extern "C"
