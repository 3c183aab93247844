// Registry file text: parsing never fails hard, rewriting keeps every value,
// and a rewritten file reads back to the same text.
#include "platform/registry_text.h"

#include <cstdlib>
#include <string_view>

namespace {

bool SameValue(const registry::RegistryValue& a, const registry::RegistryValue& b) {
    return a.type == b.type && a.dword == b.dword && a.text == b.text && a.bytes == b.bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    registry::RegistryDocument first = registry::ParseRegistryText(text);
    const std::string written = registry::SerializeRegistryText(first);
    registry::RegistryDocument second = registry::ParseRegistryText(written);

    // Every value read from the input is read back from the rewritten file.
    for (auto& key : first.keys) {
        registry::RegistryKey* again = second.FindKey(key.path);
        if (!again)
            std::abort();
        for (const auto& e : key.entries) {
            if (e.raw)
                continue;
            const registry::RegistryValue* mine = key.FindValue(e.value.name);
            const registry::RegistryValue* theirs = again->FindValue(e.value.name);
            if (!theirs || !SameValue(*mine, *theirs))
                std::abort();
        }
    }
    // Rewriting a rewritten file settles.
    const std::string rewritten = registry::SerializeRegistryText(second);
    if (registry::SerializeRegistryText(registry::ParseRegistryText(rewritten)) != rewritten)
        std::abort();
    return 0;
}
