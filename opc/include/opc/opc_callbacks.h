// The callbacks every OPC server connection registers with the OPC client
// library.  They run on the library's threads.
#pragma once

#include <cstdint>

#include "platform/variant.h"

// Copies the value into an UpdateEntry and appends it to the UpdateQueue
// under the GatewayMutex; nothing else.
void OpcDataChangeCallback(int32_t groupHandle, int32_t itemHandle, const VARIANT* value, FILETIME timeStamp,
                           uint32_t quality);
// A failed asynchronous write queues its item handle for the gateway.
void OpcErrorCallback(int32_t code, int32_t detail);

