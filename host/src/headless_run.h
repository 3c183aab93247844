// The headless run: the gateway's 10 ms tick on a steady clock until
// Ctrl-C, SIGTERM or a close request, then the closing sequence.
#pragma once

#include <memory>

#include "engine/gateway/gateway.h"

// Installs the SIGINT and SIGTERM handlers (they only set the stop request).
void InstallStopSignals();
// From any thread: the OPC shutdown notice, the service stop.
void RequestStop();
bool StopRequested();
void ResetStopRequest();

// Ticks until a stop is requested.
void RunTickLoop(Gateway& gateway);

// The tag load dialog without a window: progress to the log and the
// console; a stop request cancels the load.
std::unique_ptr<TagLoadDialog> MakeConsoleTagLoadDialog(Gateway& gateway, TagLoadMode mode);
