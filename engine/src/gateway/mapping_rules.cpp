/*
 * Decides which BACnet object type an OPC item gets, based on its variant type and access rights,
 * and keeps these rules in the registry. A rule is known by its position in MappingRuleTable;
 * MappingRules and the class list use the same index, so reordering the table means changing
 * kClasses as well. RuleIndexFor picks the index, and the loaded rules give the object type and
 * whether the rule is enabled.
 */
#include "engine/gateway/mapping_rules.h"

#include <algorithm>
#include <initializer_list>

#include "platform/registry.h"

namespace {

// ReadOnlyRule is the index of the read-only rule; the read-write rule of the class must directly
// follow it in the table.
struct RuleClass {
    size_t ReadOnlyRule;
    std::initializer_list<VARTYPE> Types;
};

const std::array<RuleClass, 7> kClasses{{
    {0, {VT_BOOL}},
    {2, {VT_UI4}},
    {4, {VT_R4, VT_R8}},
    {6, {VT_I4}},
    {8, {VT_I2, VT_I1, VT_INT}},
    {10, {VT_BSTR}},
    {12, {VT_UI1, VT_UI2, VT_UINT}},
}};

std::string RulePath(const char* valueName) {
    return std::string(kProgramRegistryKey) + kMappingRulesKey + "\\" + valueName;
}

} // namespace

// The default types follow the access: read-only rules give inputs (0 analog, 3 binary),
// read-write rules give outputs (1 analog, 4 binary).
const std::array<MappingRuleInfo, kMappingRuleCount>& MappingRuleTable() {
    static const std::array<MappingRuleInfo, kMappingRuleCount> table{{
        {"BooleanReadOnly", "BooleanReadOnlyEnable", "Boolean Read Only", false, 3},
        {"BooleanReadWrite", "BooleanReadWriteEnable", "Boolean Read Write", true, 4},
        {"DwordReadOnly", "DwordReadOnlyEnable", "DWORD Read Only", false, 0},
        {"DwordReadWrite", "DwordReadWriteEnable", "DWORD Read Write", true, 1},
        {"FloatReadOnly", "FloatReadOnlyEnable", "Float Read Only", false, 0},
        {"FloatReadWrite", "FloatReadWriteEnable", "Float Read Write", true, 1},
        {"LongReadOnly", "LongReadOnlyEnable", "Long Read Only", false, 0},
        {"LongReadWrite", "LongReadWriteEnable", "Long Read Write", true, 1},
        {"ShortReadOnly", "ShortReadOnlyEnable", "Short Read Only", false, 0},
        {"ShortReadWrite", "ShortReadWriteEnable", "Short Read Write", true, 1},
        {"StringReadOnly", "StringReadOnlyEnable", "String Read Only", false, 0},
        {"StringReadWrite", "StringReadWriteEnable", "String Read Write", true, 1},
        {"WordReadOnly", "WordReadOnlyEnable", "Word Read Only", false, 0},
        {"WordReadWrite", "WordReadWriteEnable", "Word Read Write", true, 1},
    }};
    return table;
}

MappingRules DefaultMappingRules() {
    MappingRules rules;
    for (size_t i = 0; i < kMappingRuleCount; ++i)
        rules[i] = {1, MappingRuleTable()[i].DefaultType};
    return rules;
}

MappingRules LoadMappingRules() {
    MappingRules rules;
    for (size_t i = 0; i < kMappingRuleCount; ++i) {
        const auto& info = MappingRuleTable()[i];
        RegistryDword type(RulePath(info.TypeValue), static_cast<uint32_t>(info.DefaultType));
        RegistryDword enable(RulePath(info.EnableValue), 1);
        const uint32_t enableValue = enable.get();
        // Not limited to the tag object types: a stored 4294967295 arrives as -1. AutoCreateTags
        // checks the type before it uses it as an array index.
        rules[i].ObjectType = static_cast<int32_t>(type.get());
        // A stored value above 2 disables the rule: 2 stays 2, 3 becomes 0.
        rules[i].Enable = enableValue <= 2 ? enableValue : 0;
    }
    return rules;
}

void SaveMappingRules(const MappingRules& rules) {
    for (size_t i = 0; i < kMappingRuleCount; ++i) {
        const auto& info = MappingRuleTable()[i];
        // Uses the same path and default as LoadMappingRules; the two must stay alike for saved
        // rules to be found again.
        RegistryDword type(RulePath(info.TypeValue), static_cast<uint32_t>(info.DefaultType));
        type.set(static_cast<uint32_t>(rules[i].ObjectType));
        type.save();
        RegistryDword enable(RulePath(info.EnableValue), 1);
        enable.set(rules[i].Enable);
        enable.save();
    }
}

// VT_R8 with write access gives 4 + 1 = 5, the FloatReadWrite rule; without it, 4. A type in no
// class, such as VT_DATE, gives no rule.
std::optional<size_t> RuleIndexFor(VARTYPE vartype, uint32_t access) {
    for (const auto& cls : kClasses)
        if (std::find(cls.Types.begin(), cls.Types.end(), vartype) != cls.Types.end())
            return cls.ReadOnlyRule + ((access & kAccessWritable) ? 1 : 0);
    return std::nullopt;
}

// Compares with the registry value name, such as "FloatReadOnly", not with the spaced display
// text; case matters.
std::optional<size_t> RuleIndexByName(const std::string& name) {
    for (size_t i = 0; i < kMappingRuleCount; ++i)
        if (name == MappingRuleTable()[i].TypeValue)
            return i;
    return std::nullopt;
}
