#include "engine/tag_record.h"

#include <array>

namespace {

constexpr std::array<const char*, 21> kObjectTypeNames = {
    "analog input",       "analog output",   "analog value",    "binary input",
    "binary output",      "binary value",    "calendar",        "command",
    "device",             "event enrolment", "file",            "group",
    "loop",               "multistate input", "multistate output", "notification class",
    "program",            "schedule",        "averaging",       "multistate value",
    "trendlog",
};

} // namespace

const char* ObjectTypeName(int32_t type)
{
    if (type < 0 || static_cast<size_t>(type) >= kObjectTypeNames.size())
        return "";
    return kObjectTypeNames[static_cast<size_t>(type)];
}

void TagRecord::SetReal(float value)
{
    Value = BACnetData{};
    Value.tag = STAVIK_TYPE_REAL;
    Value.u.real = value;
}

void TagRecord::SetEnumerated(uint32_t value)
{
    Value = BACnetData{};
    Value.tag = STAVIK_TYPE_ENUMERATED;
    Value.u.enumerated = value;
}

float TagRecord::ValueAsReal() const
{
    switch (Value.tag) {
    case STAVIK_TYPE_REAL: return Value.u.real;
    case STAVIK_TYPE_ENUMERATED: return static_cast<float>(Value.u.enumerated);
    default: return 0.0f;
    }
}

uint32_t TagRecord::ValueAsEnumerated() const
{
    switch (Value.tag) {
    case STAVIK_TYPE_ENUMERATED: return Value.u.enumerated;
    case STAVIK_TYPE_REAL: return Value.u.real != 0.0f ? 1u : 0u;
    default: return 0;
    }
}
