// The configuration library's exports.  They keep C++ linkage, so their
// names carry their argument types and a program binds each by its full
// signature.  0 means OK or success, -1 cancel or failure.  Every dialog is
// modal over the foreground window and runs on the calling thread (the
// thread of the windows); without a display nothing is shown, one line is
// logged and the editing exports return -1.
#pragma once

#include "bacnet/bacnet_wrappers.h"

// The port list over the driver's port entries, changed in place on OK.
int kelvane_edit_ports(BACnetDriver* driver);
// The list's connect strings edited; rewritten only on OK.
int kelvane_edit_ports_ex(CSequenceOfCharacterString& list);
// kelvane_edit_ports_ex on the device's connect strings.
int kelvane_edit_ports_ex1(CBACnetLocalDevice device);
// The device dialog over the driver's device fields, changed on OK.
int kelvane_edit_device(BACnetDriver* driver);
// The five values edited; all written back only on OK.
int kelvane_edit_device_ex(BACnetCharacterString* name, int* instance, int* apduTimeout, int* apduSegmentTimeout,
                           int* apduRetries);
// The device's record (instance, APDU values, name) edited; updated on OK.
int kelvane_edit_device_ex1(CBACnetLocalDevice device);
// The port error dialog listing the driver's port errors; 0 once closed.
int kelvane_display_port_error(BACnetDriver* driver);
// The port error dialog showing text (null: an empty text); 0 once closed.
// As a service or without a display the text goes to the log at error level.
int kelvane_display_port_error_ex(const char* text);
// "1.0.0", owned by the library.
const char* kelvane_version();
