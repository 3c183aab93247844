// The headless run: the gateway's 10 ms tick on a steady clock until
// Ctrl-C, SIGTERM or a close request, then the closing sequence.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "engine/gateway/gateway.h"

// Installs the SIGINT and SIGTERM handlers (they only set the stop request).
void InstallStopSignals();
// From any thread: the OPC shutdown notice, the service stop.
void RequestStop();
bool StopRequested();
void ResetStopRequest();

// The 10 ms tick until done() or a stop request; false when the limit
// passed first.
bool TickUntilOrTimeout(Gateway& gateway, const std::function<bool()>& done, std::chrono::milliseconds limit);

// Ticks until a stop is requested; tells when the device does not run (and
// is retried) and when it starts again.
void RunTickLoop(Gateway& gateway);

// The line that tells whether the device runs, for the console, the log and
// the service status; started is what DeviceStartResult() gives.
std::string DeviceStatusText(int startResult);
void ReportDeviceStatus(int startResult);

// The tag load dialog without a window: progress to the log and the
// console; a stop request cancels the load.
std::unique_ptr<TagLoadDialog> MakeConsoleTagLoadDialog(Gateway& gateway, TagLoadMode mode);
