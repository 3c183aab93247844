// Zeroing of stack values.  `BACnetData{}` is aggregate initialisation: it
// sets only the first member of the union, and compilers leave the other
// bytes as they were.  Code that reads a union field before writing it
// (freeing an old string, or-ing bits) needs every byte zero.
#pragma once

#include <cstring>

#include "stavik.h"

namespace stavik {

inline void Zero(BACnetData& d) { std::memset(&d, 0, sizeof d); }

inline BACnetData Zeroed() {
    BACnetData d;
    Zero(d);
    return d;
}

} // namespace stavik
