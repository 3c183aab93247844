/*
 * Passes what the OPC client library reports on to the gateway's queues: value changes become
 * update entries, and error notifications go through only when their code is a failed write.
 */
#include "opc/opc_callbacks.h"

#include "engine/gateway_queues.h"
#include "wtclient.h"

void OpcDataChangeCallback(int32_t groupHandle, int32_t itemHandle, const VARIANT* value, FILETIME timeStamp,
                           uint32_t quality)
{
    UpdateEntry entry;
    entry.GroupHandle = groupHandle;
    entry.ItemHandle = itemHandle;
    if (value)
        entry.Value = Variant(*value);
    entry.TimeStamp = timeStamp;
    entry.Quality = quality;
    PushUpdate(std::move(entry));
}

void OpcErrorCallback(int32_t code, int32_t detail)
{
    if (code == WTCLIENT_ERROR_WRITE_FAILED)
        PushWriteFailure(detail);
}
