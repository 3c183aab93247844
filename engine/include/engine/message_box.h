// Yes/No questions of the engine.  The user interface installs a handler
// that shows the box; without one (no desktop, tests) nothing is shown and
// AskYesNo returns 0, which callers must treat as "not answered".
#pragma once

#include <functional>
#include <string>

enum : int { kAnswerNone = 0, kAnswerYes = 6, kAnswerNo = 7 };

using AskYesNoHandler = std::function<int(const std::string& text, const std::string& caption)>;

// Process-wide; an empty handler restores the headless default.
void SetAskYesNoHandler(AskYesNoHandler handler);
// kAnswerYes, kAnswerNo, or kAnswerNone when no box could be shown.
int AskYesNo(const std::string& text, const std::string& caption);
