// Exports bound by the program.
#include "portconfig/kelvane.h"

#include "platform/log.h"

extern "C" int kelvane_display_port_error_ex(const char* text) {
    // No dialog yet: the text itself goes to the log (and the on-screen log).
    LogMessage(LogError, "%s", text ? text : "");
    return 0;
}

extern "C" const char* kelvane_version(void) { return "1.0.0"; }
