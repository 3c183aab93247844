// Tag name parser: any bytes give a clean refusal or parts that rebuild the name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "opc/tag_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    OpcTagName parts;
    if (!ParseTagName(name, parts))
        return 0;
    // Backslashes are ruled out in Server and Machine only. Item may hold them and still has to
    // survive the rebuild.
    if (parts.Server.empty() || parts.Item.empty() || parts.Server.find('\\') != std::string::npos ||
        parts.Machine.find('\\') != std::string::npos)
        std::abort();
    // An empty Machine selects the two-part form, so Server "Sim" with Item "Temp" must give
    // \Sim\Temp byte for byte.
    const std::string rebuilt = parts.Machine.empty() ? "\\" + parts.Server + "\\" + parts.Item
                                                      : "\\\\" + parts.Machine + "\\" + parts.Server + "\\" + parts.Item;
    if (rebuilt != name)
        std::abort();
    return 0;
}
