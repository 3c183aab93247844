/*
 * Implements the life cycle of tagged values: set-up, deep copy, growth of lists and release. The
 * tag decides which union member is live and what it owns, so ClearValue depends on a tag that
 * matches the content. Lists hold values in turn, which makes copying and clearing recursive, and
 * Reserve is where a list's array grows. A zeroed value is EMPTY and owns nothing; cleared values
 * and failed copies end in that state.
 */
#include "data/value.h"

#include <cstring>
#include <limits>

namespace stavik::data {

namespace {

struct ListElementRule {
    uint32_t listType;
    uint32_t elementType;
};

// A list type without a row here, such as the priority array, takes elements of any known tag.
constexpr ListElementRule kListElements[] = {
    {STAVIK_TYPE_LIST_UNSIGNED, STAVIK_TYPE_UNSIGNED},
    {STAVIK_TYPE_LIST_ENUMERATED, STAVIK_TYPE_ENUMERATED},
    {STAVIK_TYPE_LIST_REAL, STAVIK_TYPE_REAL},
    {STAVIK_TYPE_LIST_BOOLEAN, STAVIK_TYPE_BOOLEAN},
    {STAVIK_TYPE_LIST_SIGNED, STAVIK_TYPE_SIGNED},
    {STAVIK_TYPE_LIST_CHARACTER_STRING, STAVIK_TYPE_CHARACTER_STRING},
    {STAVIK_TYPE_LIST_OBJECT_ID, STAVIK_TYPE_OBJECT_ID},
    {STAVIK_TYPE_LIST_ENCODED, STAVIK_TYPE_ENCODED},
    {STAVIK_TYPE_LIST_DATE, STAVIK_TYPE_DATE},
    {STAVIK_TYPE_LIST_TIME, STAVIK_TYPE_TIME},
};

// Largest element count whose size in bytes still fits 32 bits.
constexpr uint32_t kMaxListCapacity = std::numeric_limits<uint32_t>::max() / sizeof(BACnetData);

// Elements move by a plain byte copy, so their inner pointers pass to the new array and only the
// old array itself is freed. Pointers to elements are invalid after growth; on failure the list is
// unchanged.
bool Reserve(BACnetList& list, uint32_t wanted) {
    if (wanted <= list.capacity) return true;
    if (wanted > kMaxListCapacity) return false;
    // Doubles from at least 4: asking for 16 in an empty list goes 4, 8, 16. Above half the limit
    // it jumps to the limit, which keeps the doubling from overshooting.
    uint32_t capacity = list.capacity < 4 ? 4 : list.capacity;
    while (capacity < wanted) capacity = capacity > kMaxListCapacity / 2 ? kMaxListCapacity : capacity * 2;
    auto* grown = static_cast<BACnetData*>(stavik_malloc(sizeof(BACnetData) * capacity));
    if (!grown) return false;
    if (list.count) std::memcpy(grown, list.elements, sizeof(BACnetData) * list.count);
    stavik_free(list.elements);
    list.elements = grown;
    list.capacity = capacity;
    return true;
}

bool CopyBytes(BACnetOctets& destination, const BACnetOctets& source) {
    destination = {};
    if (source.length == 0) return true;
    if (!source.data) return false;
    destination.data = static_cast<uint8_t*>(stavik_malloc(source.length));
    if (!destination.data) return false;
    std::memcpy(destination.data, source.data, source.length);
    destination.length = source.length;
    return true;
}

bool CopyValueAt(BACnetData& destination, const BACnetData& source, int depth);

bool CopyList(BACnetData& destination, const BACnetData& source, int depth) {
    const BACnetList& from = source.u.list;
    BACnetList& to = destination.u.list;
    to = {};
    if (from.count == 0) return true;
    if (!from.elements || !Reserve(to, from.count)) return false;
    for (uint32_t i = 0; i < from.count; ++i) {
        if (!CopyValueAt(to.elements[i], from.elements[i], depth + 1)) return false;
        // Counted only once complete: a failed element has already cleared itself, and CopyValueAt
        // then frees just the finished ones.
        to.count = i + 1;
    }
    return true;
}

bool CopyValueAt(BACnetData& destination, const BACnetData& source, int depth) {
    std::memset(&destination, 0, sizeof destination); // `= {}` would set only the union's first member
    if (depth > kMaxValueDepth) return false;
    bool done = true;
    destination.tag = source.tag;
    destination.context = source.context;
    switch (source.tag) {
    case STAVIK_TYPE_CHARACTER_STRING:
        done = CopyString(destination.u.string, source.u.string);
        break;
    case STAVIK_TYPE_OCTET_STRING:
    case STAVIK_TYPE_ENCODED:
        done = CopyBytes(destination.u.octets, source.u.octets);
        break;
    default:
        if (IsListType(source.tag)) {
            done = CopyList(destination, source, depth);
        } else if (IsKnownType(source.tag)) {
            // Scalars own nothing, so the union can be copied whole.
            destination.u = source.u;
        } else {
            done = false;
        }
    }
    if (!done) ClearValue(destination);
    return done;
}

}  // namespace

bool IsKnownType(uint32_t type) { return type <= STAVIK_TYPE_ENCODED || IsListType(type); }

uint32_t ListElementType(uint32_t listType) {
    for (const auto& rule : kListElements) {
        if (rule.listType == listType) return rule.elementType;
    }
    return 0;
}

bool ElementFits(uint32_t listType, uint32_t elementTag) {
    if (!IsKnownType(elementTag)) return false;
    const uint32_t wanted = ListElementType(listType);
    // EMPTY fits in typed lists too, because AppendEmptyElement adds slots in that state before
    // they get a value.
    return wanted == 0 || elementTag == wanted || elementTag == STAVIK_TYPE_EMPTY;
}

bool InitializeValue(BACnetData& data, uint32_t type) {
    // Reads the old tag to free the old content, so data must be a valid or zeroed value, not raw
    // memory.
    ClearValue(data);
    if (!IsKnownType(type)) return false;
    data.tag = type;
    if (type == STAVIK_TYPE_PRIORITY_ARRAY) {
        if (!Reserve(data.u.list, kPriorityArraySize)) {
            ClearValue(data);
            return false;
        }
        for (uint32_t i = 0; i < kPriorityArraySize; ++i) data.u.list.elements[i].tag = STAVIK_TYPE_NULL;
        data.u.list.count = kPriorityArraySize;
    }
    return true;
}

void ClearValue(BACnetData& data) {
    switch (data.tag) {
    case STAVIK_TYPE_CHARACTER_STRING:
        ClearString(data.u.string);
        break;
    case STAVIK_TYPE_OCTET_STRING:
    case STAVIK_TYPE_ENCODED:
        stavik_free(data.u.octets.data);
        break;
    default:
        if (IsListType(data.tag)) {
            BACnetList& list = data.u.list;
            for (uint32_t i = 0; i < list.count && list.elements; ++i) ClearValue(list.elements[i]);
            stavik_free(list.elements);
        }
    }
    std::memset(&data, 0, sizeof data);
}

bool CopyValue(BACnetData& destination, const BACnetData& source) { return CopyValueAt(destination, source, 0); }

void ClearString(BACnetCharacterString& string) {
    stavik_free(string.data);
    std::memset(&string, 0, sizeof string);
}

// text must not point into destination, whose old buffer is freed first. "AB" with length 2 and
// "AB\0" with length 3 both end as three bytes with length 3; length 0 keeps the charset and
// leaves data null.
bool AssignString(BACnetCharacterString& destination, const char* text, uint32_t length, uint8_t charset) {
    ClearString(destination);
    destination.charset = charset;
    if (length == 0) return true;
    if (!text) return false;
    // Keep a zero at the end that the length counts, whatever the source had.
    uint32_t body = length;
    if (text[length - 1] == '\0') --body;
    // body + 1 would wrap to 0 and ask for no memory.
    if (body == std::numeric_limits<uint32_t>::max()) return false;
    destination.data = static_cast<char*>(stavik_malloc(body + 1u));
    if (!destination.data) return false;
    std::memcpy(destination.data, text, body);
    destination.length = body + 1u;
    return true;
}

bool CopyString(BACnetCharacterString& destination, const BACnetCharacterString& source) {
    return AssignString(destination, source.data, source.length, source.charset);
}

BACnetData* ElementAt(BACnetData& list, int index) {
    if (!IsListType(list.tag) || index < 0 || !list.u.list.elements) return nullptr;
    if (static_cast<uint32_t>(index) >= list.u.list.count) return nullptr;
    return &list.u.list.elements[index];
}

BACnetData* AppendEmptyElement(BACnetData& list) {
    if (!IsListType(list.tag)) return nullptr;
    BACnetList& elements = list.u.list;
    // At the highest count the sum would wrap to 0, which Reserve would grant without making room.
    if (elements.count == std::numeric_limits<uint32_t>::max() || !Reserve(elements, elements.count + 1)) return nullptr;
    BACnetData* slot = &elements.elements[elements.count++];
    std::memset(slot, 0, sizeof *slot);
    return slot;
}

}  // namespace stavik::data
