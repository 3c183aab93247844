// The text form of a registry file (REGEDIT4 style), as a pure parser and
// writer.  Lines that cannot be read are kept verbatim in their place, so a
// file rewritten after a change never holds less than it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace registry {

enum class ValueType { Dword, String, Binary };

struct RegistryValue {
    std::string name; // empty: the key's default value ("@")
    ValueType type = ValueType::String;
    uint32_t dword = 0;
    std::string text;
    std::vector<uint8_t> bytes;
};

// A value, or lines kept as they were read.
struct RegistryEntry {
    bool raw = false;
    std::string rawText; // physical lines joined by '\n'
    RegistryValue value;
};

struct RegistryKey {
    std::string path; // root name and components joined by '\', no trailing '\'
    std::vector<RegistryEntry> entries;

    RegistryValue* FindValue(std::string_view name); // last one when repeated
};

struct ParseIssue {
    size_t line; // 1-based
    std::string reason;
};

struct RegistryDocument {
    std::vector<std::string> leadingRaw; // unreadable lines before the first key
    std::vector<RegistryKey> keys;
    std::vector<ParseIssue> issues;

    RegistryKey* FindKey(std::string_view path);
    RegistryKey& ObtainKey(std::string_view path);
};

// Key path of a root name and a relative path ("Software\\X\\"): empty
// components dropped, joined by '\'.
std::string JoinKeyPath(std::string_view rootName, std::string_view key);
// Case-insensitive (ASCII) comparison used for key and value names.
bool SameName(std::string_view a, std::string_view b);

RegistryDocument ParseRegistryText(std::string_view text);
std::string SerializeRegistryText(const RegistryDocument& doc);

} // namespace registry
