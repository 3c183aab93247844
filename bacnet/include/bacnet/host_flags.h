// Process-wide host flag shared by the device side and the program host.
#pragma once

// Set while the program runs as a service that may not use the desktop:
// message boxes and dialogs are then suppressed.
bool NoDesktop();
void SetNoDesktop(bool value);
