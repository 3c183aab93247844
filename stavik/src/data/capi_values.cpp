// C surface of values and character strings.
#include <cmath>
#include <cstring>

#include "data/value.h"
#include "data/value_text.h"

using namespace stavik::data;

extern "C" {

int stavik_is_list_type(uint32_t type) { return IsListType(type) ? 1 : 0; }

int stavik_initialize_data(BACnetData* data, uint32_t type) {
    if (!data) return -1;
    return InitializeValue(*data, type) ? 0 : -1;
}

void stavik_ClearBACnetDataType(BACnetData* data) {
    if (data) ClearValue(*data);
}

// The destination is taken as holding nothing owned; it is overwritten.
int stavik_access_BACnetData(BACnetData* destination, const BACnetData* source, int index, int copy) {
    // Deep copying is the only mode: any copy value other than 1 is refused with destination
    // untouched.
    if (!destination || !source || copy != 1) return -1;
    const BACnetData* from = source;
    // Index -1 takes the whole value and 0 or more one element; other negatives are refused. A
    // missing element zeroes destination, so it holds no stale pointers.
    if (index >= 0) {
        from = ElementAt(*const_cast<BACnetData*>(source), index);
        if (!from) {
            std::memset(destination, 0, sizeof *destination);
            return -1;
        }
    } else if (index != -1) {
        return -1;
    }
    BACnetData result{};
    // Built in a local, so source is read before destination changes. The result is stored even
    // when the copy fails, and the return value tells which it was.
    const bool done = CopyValue(result, *from);
    *destination = result;
    return done ? 0 : -1;
}

// Unlike stavik_access_BACnetData, this leaves destination untouched on every failure, since the
// copy is made first.
int stavik_access_string(BACnetData* destination, const BACnetData* source, int copy) {
    if (!destination || !source || copy != 1 || source->tag != STAVIK_TYPE_CHARACTER_STRING) return -1;
    BACnetCharacterString result{};
    if (!CopyString(result, source->u.string)) return -1;
    std::memset(destination, 0, sizeof *destination);
    destination->tag = STAVIK_TYPE_CHARACTER_STRING;
    destination->u.string = result;
    return 0;
}

// Converts numeric types to float and leaves out unwritten for others. Large integers are rounded:
// 16777217 comes back as 16777216.
int stavik_access_real(const BACnetData* data, float* out) {
    if (!data || !out) return -1;
    const auto& u = data->u;
    switch (data->tag) {
    case STAVIK_TYPE_REAL: *out = u.real; return 0;
    case STAVIK_TYPE_DOUBLE: *out = static_cast<float>(u.double_value); return 0;
    case STAVIK_TYPE_UNSIGNED: *out = static_cast<float>(u.unsigned_value); return 0;
    case STAVIK_TYPE_SIGNED: *out = static_cast<float>(u.signed_value); return 0;
    case STAVIK_TYPE_ENUMERATED: *out = static_cast<float>(u.enumerated); return 0;
    case STAVIK_TYPE_BOOLEAN: *out = u.boolean ? 1.0f : 0.0f; return 0;
    default: return -1;
    }
}

int stavik_access_enumerated(const BACnetData* data, uint32_t* out) {
    if (!data || !out) return -1;
    const auto& u = data->u;
    // Signed and floating values go through double, which holds each int32_t and float exactly, so
    // one range test serves all three. That test is written as a negated "inside" check because
    // NaN fails every comparison. Fractions are cut off: 2.9 gives 2, while -0.5 is refused.
    double number = 0;
    switch (data->tag) {
    case STAVIK_TYPE_ENUMERATED: *out = u.enumerated; return 0;
    case STAVIK_TYPE_UNSIGNED: *out = u.unsigned_value; return 0;
    case STAVIK_TYPE_BOOLEAN: *out = u.boolean ? 1u : 0u; return 0;
    case STAVIK_TYPE_SIGNED: number = u.signed_value; break;
    case STAVIK_TYPE_REAL: number = u.real; break;
    case STAVIK_TYPE_DOUBLE: number = u.double_value; break;
    default: return -1;
    }
    // Negative, not finite or too large numbers name no enumeration.
    if (!(number >= 0.0 && number <= 4294967295.0)) return -1;
    *out = static_cast<uint32_t>(number);
    return 0;
}

void stavik_ClearCharacterString(BACnetCharacterString* string) {
    if (string) ClearString(*string);
}

char* stavik_string_get(const BACnetData* data) {
    if (!data) return nullptr;
    auto text = ValueToText(*data);
    if (!text) return nullptr;
    // The extra byte is the terminator; stavik_malloc zeroes the block, so copying only the text
    // is enough. The caller releases it with stavik_string_destroy.
    auto* block = static_cast<char*>(stavik_malloc(text->size() + 1));
    if (block) std::memcpy(block, text->data(), text->size());
    return block;
}

void stavik_string_destroy(char* text) { stavik_free(text); }

BACnetData* stavik_get_element_from_bacnet_array(BACnetData* array, int index) {
    return array ? ElementAt(*array, index) : nullptr;
}

// Takes no index: the element is always appended, and a null element appends an empty value.
// Returns the new slot, which the array owns, or null.
BACnetData* stavik_set_element_in_bacnet_array(BACnetData* array, const BACnetData* element) {
    if (!array || !IsListType(array->tag)) return nullptr;
    const BACnetData empty{};
    const BACnetData& source = element ? *element : empty;
    if (!ElementFits(array->tag, source.tag)) return nullptr;
    // A priority array has a fixed maximum, so a full one refuses the element.
    if (array->tag == STAVIK_TYPE_PRIORITY_ARRAY && array->u.list.count >= kPriorityArraySize) return nullptr;
    BACnetData copy{};
    // Copied before the array grows, so element may itself lie in the array, and a failed copy
    // leaves the array as it was.
    if (!CopyValue(copy, source)) return nullptr;
    BACnetData* slot = AppendEmptyElement(*array);
    if (!slot) {
        // No slot took over the copy, so it is released here.
        ClearValue(copy);
        return nullptr;
    }
    *slot = copy;
    return slot;
}

}  // extern "C"
