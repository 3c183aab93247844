// Validation of the settings the editors take, with their messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "portconfig/dialog_numbers.h"

// The deadband field: at most 31 characters, a decimal real number with
// only blanks and tabs around it, from 0 to 1000.
std::optional<float> ParseDeadband(const std::string& text);
std::string DeadbandMessage();
// The stored form: percent * 1000, truncated toward zero.
uint32_t DeadbandRegistryValue(float percent);

// "on", "off", "1", "0" (any case).
std::optional<bool> ParseSwitch(const std::string& text);

// The folder part of path when that folder does not exist; empty when it
// does (or path names no folder).
std::string MissingFolderOf(const std::string& path);
bool IsDirectory(const std::string& path);
