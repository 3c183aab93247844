// Small builders of stack values for the data tests.
#pragma once

#include <cstring>
#include <string>

#include "stavik.h"

// The result owns its text and must be cleared or handed on. The source only borrows the
// characters, and its length counts the terminating zero, so "x" has length 2.
inline BACnetData TextValue(const std::string& text) {
    BACnetData source{};
    source.tag = STAVIK_TYPE_CHARACTER_STRING;
    source.u.string.data = const_cast<char*>(text.c_str());
    source.u.string.length = static_cast<uint32_t>(text.size() + 1);
    BACnetData copy{};
    stavik_access_BACnetData(&copy, &source, -1, 1);
    return copy;
}

inline BACnetData RealValue(float number) {
    BACnetData value{};
    value.tag = STAVIK_TYPE_REAL;
    value.u.real = number;
    return value;
}

inline BACnetData ObjectIdValue(uint32_t type, uint32_t instance) {
    BACnetData value{};
    value.tag = STAVIK_TYPE_OBJECT_ID;
    value.u.object_id = {type, instance};
    return value;
}

inline std::string TextOf(const BACnetData& value) {
    // The library returns null for a value without a text form; it becomes a visible marker, since
    // std::string cannot be built from null.
    char* text = stavik_string_get(&value);
    std::string out = text ? text : "<null>";
    stavik_string_destroy(text);
    return out;
}
