// Binary text map reader: any bytes give entries whose texts hold no line
// break or NUL and never exceed one 254-character piece.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/binary_text_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BinaryTextMap map;
    ParseBinaryText(std::string_view(reinterpret_cast<const char*>(data), size), map);
    for (const auto& [text, value] : map) {
        (void)value;
        if (text.size() >= 254 || text.find('\n') != std::string::npos || text.find('\0') != std::string::npos)
            std::abort();
    }
    return 0;
}
