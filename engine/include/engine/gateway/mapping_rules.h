// The 14 mapping rules of automatic creation: for each item class (data
// type and access) an Enable flag and the object type to create.  Stored as
// 28 DWORDs below the program key, subkey "MappingRules".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/variant.h"

struct MappingRule {
    uint32_t Enable = 1;
    int32_t ObjectType = 0;
};

inline constexpr size_t kMappingRuleCount = 14;
using MappingRules = std::array<MappingRule, kMappingRuleCount>;

struct MappingRuleInfo {
    const char* TypeValue;   // registry value of the object type
    const char* EnableValue; // registry value of the enable flag
    const char* Label;       // "Float Read Only" ...
    bool ReadWrite;
    int32_t DefaultType;
};
// In the order of the registry table (Boolean, DWORD, Float, Long, Short,
// String, Word; read only before read write).
const std::array<MappingRuleInfo, kMappingRuleCount>& MappingRuleTable();

inline constexpr const char* kMappingRulesKey = "MappingRules";
inline constexpr uint32_t kAccessWritable = 2;

MappingRules DefaultMappingRules();
// Reads the 28 values with their defaults; an Enable outside 0..2 reads as 0.
MappingRules LoadMappingRules();
// Writes the 28 values (type, then enable, rule by rule).
void SaveMappingRules(const MappingRules& rules);

// The rule of an item, or nothing when no rule lists its VARTYPE.
std::optional<size_t> RuleIndexFor(VARTYPE vartype, uint32_t access);
// Index of the rule whose type value name is name ("FloatReadOnly").
std::optional<size_t> RuleIndexByName(const std::string& name);
