/*
 * Tests how a command line is split into options and how typed numbers are checked. The parser is
 * fed argument arrays through a small helper that mimics what main receives, and its result is
 * read as an option list, an error text, a legacy switch and a help flag. The number tests call
 * the validation functions directly and pin down accepted spellings, limits, stored values and
 * message wording. No test here writes settings, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "command_line.h"
#include "settings_validation.h"

namespace {

// Holds the strings and the char pointers into them, so an Argv must outlive the parse call that
// uses it. A copy would still point into the strings of its source.
struct Argv {
    explicit Argv(std::vector<std::string> args) : strings(std::move(args)) {
        for (auto& s : strings)
            pointers.push_back(s.data());
    }
    int argc() { return static_cast<int>(pointers.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

TEST(CommandLine, LegacySwitchOnlyAsLastItem) {
    const struct {
        const char* line;
        LegacySwitch expected;
    } cases[] = {
        {"-regserver", LegacySwitch::RegServer},
        {"/RegServer", LegacySwitch::RegServer},
        {"--deadband 5 -UNREGSERVER", LegacySwitch::UnregServer},
        {"-Service", LegacySwitch::Service},
        {"-RegServer foo", LegacySwitch::None},
        {"-Services", LegacySwitch::None},
        {"", LegacySwitch::None},
        {"--document /srv/tags.csv", LegacySwitch::None},
    };
    // The switch counts only as the last whole word: "-RegServer foo" and "-Services" both give
    // None, while case and a leading - or / make no difference.
    for (const auto& c : cases)
        EXPECT_EQ(MatchLegacySwitch(c.line), c.expected) << c.line;
}

TEST(CommandLine, ConfigOptions) {
    // A value may be the next word or follow an equals sign. The port text has an equals sign of
    // its own and must arrive whole.
    Argv ok({"pontyx", "--refresh-rate", "1000", "--deadband=0.5", "--run", "--port", "TYPE=BACNETIP;", "-RegServer"});
    const ParsedOptions parsed = ParseConfigOptions(ok.argc(), ok.argv());
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    ASSERT_EQ(parsed.options.size(), 4u);
    EXPECT_EQ(parsed.options[0].name, "refresh-rate");
    EXPECT_EQ(parsed.options[0].value, "1000");
    EXPECT_EQ(parsed.options[1].value, "0.5");
    EXPECT_EQ(parsed.options[2].name, "run");
    EXPECT_EQ(parsed.options[3].value, "TYPE=BACNETIP;");
    EXPECT_EQ(parsed.legacySwitch, LegacySwitch::RegServer);

    // Refused, the message naming the offending word.
    const struct {
        std::vector<std::string> args;
        const char* named;
    } bad[] = {
        {{"pontyx", "--bogus"}, "--bogus"},
        {{"pontyx", "--refresh-rate"}, "--refresh-rate"},
        {{"pontyx", "--run=1"}, "--run"},
        {{"pontyx", "--show-config", "extra"}, "extra"},
        {{"pontyx", "-RegServer", "foo"}, "foo"},
        {{"pontyx", "-RegServer", "--run"}, "-RegServer"},
        {{"pontyx", "/x"}, "/x"},
    };
    for (const auto& c : bad) {
        Argv a(c.args);
        const std::string error = ParseConfigOptions(a.argc(), a.argv()).error;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.named << ": " << error;
    }
    // A switch's text inside an option's value is no switch.
    Argv value({"pontyx", "--document", "/srv/-RegServer"});
    EXPECT_EQ(ParseConfigOptions(value.argc(), value.argv()).legacySwitch, LegacySwitch::None);
    Argv help({"pontyx", "--help"});
    EXPECT_TRUE(ParseConfigOptions(help.argc(), help.argv()).help);
    const std::string usage = UsageText();
    for (const char* name : {"--device-instance", "--port", "--deadband", "--auto-create", "--mapping-rule",
                             "--operate-as-service", "-RegServer"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

TEST(SettingsValidation, NumbersAndDeadband) {
    EXPECT_EQ(ParseSignedDecimal(" -12 "), std::optional<int32_t>(-12));
    EXPECT_EQ(ParseSignedDecimal("+7"), std::optional<int32_t>(7));
    // 4294967296 is 2 to the power 32, which would wrap to 0 in 32 bits, so overflow has to be
    // detected and not cut off.
    for (const char* bad : {"", "-", "12a", "1 2", "0x10", "4294967296"})
        EXPECT_FALSE(ParseSignedDecimal(bad).has_value()) << bad;

    for (const char* good : {"0", "0.0", "1000", " 0.7\t", "1e2"})
        EXPECT_TRUE(ParseDeadband(good).has_value()) << good;
    // nan, inf and 0x10 are spellings strtod accepts, so the syntax needs a check of its own.
    for (const char* bad : {".0", "abc", "5x", "1000.5", "-1", "0x10", "nan", "inf"})
        EXPECT_FALSE(ParseDeadband(bad).has_value()) << bad;
    // Thousandths are cut, not rounded: 0.7 is stored as 699, and rounding would give 700.
    EXPECT_EQ(DeadbandRegistryValue(*ParseDeadband("0.7")), 699u);
    EXPECT_EQ(DeadbandRegistryValue(*ParseDeadband("0.1")), 100u);

    // The prefix ends in one space and the result has two, so RangeMessage adds the second itself.
    EXPECT_EQ(RangeMessage("The Refresh Rate is invalid. ", 500, 60000),
              "The Refresh Rate is invalid.  Please select a number between 500 and 60000.");
    EXPECT_EQ(DeadbandMessage(), // the options dialog's own text
              "The Deadband is invalid.  Please select a number between 0.000000 and 1000.000000.");
}

} // namespace
