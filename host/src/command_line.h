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

// One headless configuration option ("--name value" or "--name=value").
struct ConfigOption {
    std::string name;
    std::string value; // empty for flags
};

struct ParsedOptions {
    bool help = false;
    std::vector<ConfigOption> options; // in command-line order
    std::string error;                 // non-empty: the command line is refused
};

// Arguments that do not start with "--" are ignored (the registration
// switches and anything before them); unknown "--" options are an error.
ParsedOptions ParseConfigOptions(int argc, char** argv);

// The text of --help.
std::string UsageText();
