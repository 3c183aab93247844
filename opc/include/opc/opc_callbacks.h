// The callbacks every OPC server connection registers with the OPC client
// library.  They run on the library's threads.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/variant.h"

// Copies the value into an UpdateEntry and appends it to the UpdateQueue
// under the GatewayMutex; nothing else.
void OpcDataChangeCallback(int32_t groupHandle, int32_t itemHandle, const VARIANT* value, FILETIME timeStamp,
                           uint32_t quality);
// The first call after SetCloseRequestHandler runs the handler (which asks the
// program to close, as if the user had closed the main window); later calls
// do nothing.
void OpcShutdownCallback(int32_t reason);
// A failed asynchronous write queues its item handle for the gateway.
void OpcErrorCallback(int32_t code, int32_t detail);

// Installed by the main window or the headless host.  The handler runs on a
// library thread and must only post the request.  Installing arms it again.
void SetCloseRequestHandler(std::function<void()> handler);
