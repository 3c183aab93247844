// Text-to-number table for OPC values that carry states as text
// ("binary_values.txt": lines "text,number").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

// Case-sensitive byte order; lookups by string_view.
using BinaryTextMap = std::map<std::string, int32_t, std::less<>>;

inline constexpr const char* kBinaryTextFileName = "binary_values.txt";
// The default file, CR LF line ends.
inline constexpr std::string_view kDefaultBinaryText = "ON,1\r\nOFF,0\r\nTRUE,1\r\nFALSE,0\r\n";

// The text written to a text item for a number: the first text of the file
// that maps to it.
using BinaryTextNames = std::map<int32_t, std::string>;

// Adds the entries of file content to map (later entries replace earlier);
// names, when given, receives the text of each number.
void ParseBinaryText(std::string_view content, BinaryTextMap& map, BinaryTextNames* names = nullptr);

// Reads path into a new map.  A missing file is first created with the
// default content (atomically); an unreadable file gives an empty map.
BinaryTextMap LoadBinaryTextMap(const std::string& path, BinaryTextNames* names = nullptr);

// The names of a map without its file: for each number its first text in
// text order.
BinaryTextNames NamesOfBinaryTextMap(const BinaryTextMap& map);

// Exact match; false when the text is not mapped.
bool LookupBinaryText(const BinaryTextMap& map, std::string_view text, int32_t& value);
