/*
 * Holds one error callback for the process, replaceable while other threads report.
 */
#include "error_notification.h"

#include <atomic>

namespace wt {
namespace {
std::atomic<WTclientErrorFn> g_errorCallback{nullptr};
}

void SetErrorCallback(WTclientErrorFn fn)
{
    g_errorCallback.store(fn);
}

void ReportError(int32_t code, int32_t detail)
{
    // Loaded once, so the pointer tested is the one called.
    if (WTclientErrorFn fn = g_errorCallback.load())
        fn(code, detail);
}

} // namespace wt
