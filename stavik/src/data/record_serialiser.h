// Versioned byte form of an object record with all its properties.
//
// Layout: magic "SVKO", u16 version, u16 flags (0), the key words and status,
// the object name, a block marker (0/1) and, when 1, the named block fields
// followed by the property items (identifier as the step from the previous
// one, array index, value).  Numbers are varints (signed ones zigzag), fixed
// words little-endian.  A value is one byte of tag (top bit: a context word
// follows) and its body; a list is a count and its elements.  Every number
// has one form only, and the payload must be consumed exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "stavik.h"

namespace stavik::data {

inline constexpr uint32_t kRecordMagic = 0x4F4B5653u;  // "SVKO"
inline constexpr uint16_t kRecordVersion = 1;

// Replaces out by the record's bytes.  False when the record holds a value
// that has no byte form (unknown tag, damaged list); out is then unspecified.
bool EncodeRecord(const StavikObject& record, std::vector<uint8_t>& out);
// Decodes into a fresh record (zeroed on entry, owning what it gets).  False
// for a foreign magic or version, a cut or inconsistent payload; the record
// is then left zeroed.
bool DecodeRecord(const uint8_t* bytes, size_t length, StavikObject& record);

}  // namespace stavik::data
