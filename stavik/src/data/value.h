// Stack values: the core operations behind the value functions of stavik.h.
#pragma once

#include <cstdint>

#include "stavik.h"

namespace stavik::data {

// Nesting limit of list values (a list may hold lists of mixed types).
inline constexpr int kMaxValueDepth = 8;
inline constexpr uint32_t kPriorityArraySize = 16;

inline bool IsListType(uint32_t type) {
    return (type >= 58 && type <= 65) || (type >= 70 && type <= 84) || (type >= 87 && type <= 89) ||
           (type >= 93 && type <= 95) || type == 106 || type == 111;
}
// Whether a value of the type owns memory (strings, octets, lists).
inline bool OwnsMemory(uint32_t type) {
    return type == STAVIK_TYPE_CHARACTER_STRING || type == STAVIK_TYPE_OCTET_STRING ||
           type == STAVIK_TYPE_ENCODED || IsListType(type);
}
// True for a type code a value can hold (scalars 0..15 and the list types).
bool IsKnownType(uint32_t type);
// Tag every element of a list of this type must carry; 0 when any tag fits.
uint32_t ListElementType(uint32_t listType);
// Whether an element tagged elementTag may live in a list of listType.
bool ElementFits(uint32_t listType, uint32_t elementTag);

// Empty value of the type: empty list, empty string; a priority array gets
// its 16 NULL slots.  False for an unknown type (the value is left EMPTY).
bool InitializeValue(BACnetData& data, uint32_t type);
// Frees what the value owns and zeroes it.
void ClearValue(BACnetData& data);
// Deep copy of source into destination (which must hold nothing owned).
// On failure destination is left EMPTY.
bool CopyValue(BACnetData& destination, const BACnetData& source);

void ClearString(BACnetCharacterString& string);
// Deep copy; the copy always ends in a zero byte counted in its length.
bool CopyString(BACnetCharacterString& destination, const BACnetCharacterString& source);
// Sets the string to text (bytes, no zero needed) with the charset.
bool AssignString(BACnetCharacterString& destination, const char* text, uint32_t length, uint8_t charset);

BACnetData* ElementAt(BACnetData& list, int index);
// Makes room for one more element and gives it zeroed, or null.
BACnetData* AppendEmptyElement(BACnetData& list);

}  // namespace stavik::data
