// The process command line: the three registration switches and the
// headless configuration options.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class LegacySwitch { None, UnregServer, RegServer, Service };

// The arguments after the program name, joined by single blanks.
std::string JoinArguments(int argc, char** argv);

// Scans for "-" and "/"; the text after one, to the end of the command line,
// is compared with each switch name ignoring case.  A switch is therefore
// recognised only as the last item.
LegacySwitch MatchLegacySwitch(const std::string& commandLine);
// One word that is a whole switch: "-" or "/" and a switch name, any case.
LegacySwitch MatchSwitchWord(const std::string& word);

// One headless configuration option ("--name value" or "--name=value").
struct ConfigOption {
    std::string name;
    std::string value; // empty for flags
};

struct ParsedOptions {
    bool help = false;
    std::vector<ConfigOption> options; // in command-line order
    LegacySwitch legacySwitch = LegacySwitch::None;
    std::string error;                 // non-empty: the command line is refused
};

// "--" options, and one registration switch as the last argument.  Unknown
// options and any other word are an error naming it.
ParsedOptions ParseConfigOptions(int argc, char** argv);

// The text of --help.
std::string UsageText();
