// The error callback of EnableErrorNotification (process-wide, as registered).
#pragma once

#include <cstdint>

#include "wtclient.h"

namespace wt {

void SetErrorCallback(WTclientErrorFn fn);
// Calls the callback when one is registered; only from the library's threads.
void ReportError(int32_t code, int32_t detail);

} // namespace wt
