#include "bacnet/device_messages.h"

#include <mutex>

#include "bacnet/host_flags.h"
#include "platform/log.h"

// Bound when the configuration library is linked; null otherwise.
extern "C" int kelvane_display_port_error_ex(const char* text) __attribute__((weak));

namespace {
std::mutex g_handlerMutex;
DeviceMessageHandler& Handler() {
    static DeviceMessageHandler handler;
    return handler;
}
}  // namespace

void SetDeviceMessageHandler(DeviceMessageHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    Handler() = std::move(handler);
}

void ShowDeviceMessage(const std::string& text, const std::string& caption) {
    if (NoDesktop()) return;
    DeviceMessageHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = Handler();
    }
    if (handler) handler(text, caption);
}

void DisplayPortError(const char* text) {
    if (kelvane_display_port_error_ex) {
        kelvane_display_port_error_ex(text ? text : "");
    } else {
        LogMessage(LogError, "%s", text ? text : "");
    }
}
