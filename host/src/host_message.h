// Message boxes of the host.  There is no widget in headless mode: a box
// is written to standard error (and the log) and counts as not shown.
#pragma once

#include <string>

// Returns 0 (no button pressed).
int ShowHostMessage(const std::string& text, const std::string& caption);
