#include "bacnet/device_messages.h"

#include <mutex>

#include "bacnet/host_flags.h"
#include "portconfig/kelvane.h"
#include "platform/log.h"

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
    // Without the desktop the library only logs the text; it is not asked,
    // so that it never looks for a display.
    if (NoDesktop()) {
        LogMessage(LogError, "%s", text ? text : "");
        return;
    }
    kelvane_display_port_error_ex(text ? text : "");
}
