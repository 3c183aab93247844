// Stack values (BACnetData) to and from application-tagged BACnet encoding.
#pragma once

#include <span>

#include "codec/tag_codec.h"
#include "stavik.h"

namespace stavik::codec {

// Encodes the value (a list as its elements in order).  False for a value
// that has no wire form (EMPTY, unknown tag).
bool EncodeValue(Writer& w, const BACnetData& value);

// Decodes one application-tagged primitive into out (which holds nothing).
bool DecodeAppPrimitive(Reader& r, BACnetData& out);

// Decodes the whole content of a constructed value field (the bytes between
// its opening and closing tags): one primitive gives that value; several
// primitives give a list of type STAVIK_TYPE_LIST_ANY; anything holding
// context tags is kept as STAVIK_TYPE_ENCODED bytes.  Empty content fails.
bool DecodeValueField(std::span<const uint8_t> content, BACnetData& out);

} // namespace stavik::codec
