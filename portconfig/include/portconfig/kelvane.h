// Exports of the configuration library that the program binds.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Shows a port start-up error (null: an empty text) and returns 0 once it
// has been shown.  Without a display the text goes to the log at error level.
int kelvane_display_port_error_ex(const char* text);
// "1.0.0", owned by the library.
const char* kelvane_version(void);

#ifdef __cplusplus
}
#endif
