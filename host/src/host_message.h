// Message boxes of the host.  Without a window (headless mode) a box is
// written to standard error (and the log) and counts as not shown; the
// desktop run installs a handler that shows a real box.
#pragma once

#include <functional>
#include <string>

// The button pressed, 0 for none.
using HostMessageHandler = std::function<int(const std::string& text, const std::string& caption)>;
void SetHostMessageHandler(HostMessageHandler handler);

// Returns 0 (no button pressed) without a handler.
int ShowHostMessage(const std::string& text, const std::string& caption);
// A box whose text names what to do on a window system; on the console
// consoleText says what to do here instead.
int ShowHostMessage(const std::string& windowText, const std::string& caption, const std::string& consoleText);

// Error lines of the log also go to standard error, from now on.
void SendLogErrorsToStandardError();
