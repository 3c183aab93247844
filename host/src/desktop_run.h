// The run with a display: the main window over the gateway, until it is
// closed (by the user, the OPC shutdown notice, the service stop or a stop
// signal).
#pragma once

// True when a display can be used: DISPLAY or WAYLAND_DISPLAY is set and
// the program may use the desktop.
bool DesktopAvailable();

// Creates the application and the main window and runs until it closes.
void RunDesktop();
