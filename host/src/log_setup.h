// Which log configuration a start uses, and the default one written when
// there is none.
#pragma once

#include <string>

inline constexpr const char* kLogConfigFileName = "Pontyx.config";

// The shipped configuration with its log files in directory (ends with '/').
std::string DefaultLogConfiguration(const std::string& directory);

// Configures the log from Pontyx.config of the working directory, else from
// that of the program directory.  Without either, the default one is written
// (atomically) into the program directory, and the log says so.
void StartLogging();
