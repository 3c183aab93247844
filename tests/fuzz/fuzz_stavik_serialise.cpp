// Decodes arbitrary bytes as a serialised object record; whatever decodes
// must serialise again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stavik.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1000000) return 0;
    StavikObject record{};
    if (stavik_bytes_to_object_ex(&record, data, static_cast<uint32_t>(size)) == 0) {
        StavikBuffer again{};
        if (stavik_object_to_bytes(&again, &record) != 0 || again.length != size ||
            std::memcmp(again.data, data, size) != 0)
            std::abort();
        stavik_ClearBuffer(&again);
        if (record.properties) {
            for (uint32_t i = 0; i < record.properties->count; ++i)
                stavik_string_destroy(stavik_string_get(&record.properties->items[i].value));
        }
    }
    stavik_object_clear(&record);
    return 0;
}
