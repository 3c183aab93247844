#include "opc/opc_callbacks.h"

#include <mutex>

#include "engine/gateway_queues.h"
#include "wtclient.h"

namespace {

// Process-wide: the library's callbacks carry no context.
struct CloseRequest {
    std::mutex mutex;
    std::function<void()> handler;
    bool posted = false;
};

CloseRequest& TheCloseRequest()
{
    static CloseRequest request;
    return request;
}

} // namespace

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

void OpcShutdownCallback(int32_t)
{
    std::function<void()> handler;
    {
        CloseRequest& request = TheCloseRequest();
        std::lock_guard lock(request.mutex);
        if (request.posted)
            return;
        request.posted = true;
        handler = request.handler;
    }
    if (handler)
        handler();
}

void OpcErrorCallback(int32_t code, int32_t detail)
{
    if (code == WTCLIENT_ERROR_WRITE_FAILED)
        PushWriteFailure(detail);
}

void SetCloseRequestHandler(std::function<void()> handler)
{
    CloseRequest& request = TheCloseRequest();
    std::lock_guard lock(request.mutex);
    request.handler = std::move(handler);
    request.posted = false;
}
