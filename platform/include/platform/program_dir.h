// The program directory: $PONTYX_HOME when set, else the directory of the
// executable.  Always ends with '/'.
#pragma once

#include <string>

std::string ProgramDirectory();
// ProgramDirectory() + name
std::string ProgramFile(const std::string& name);
