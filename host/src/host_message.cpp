/*
 * Sends a message box to the installed handler or, without one, to standard error and the log. One
 * mutex guards the handler, so it can be replaced while other threads show messages.
 */
#include "host_message.h"

#include <cstdio>
#include <mutex>

#include "platform/log.h"

namespace {
std::mutex g_handlerMutex;
HostMessageHandler& Handler() {
    static HostMessageHandler handler;
    return handler;
}
} // namespace

void SetHostMessageHandler(HostMessageHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    Handler() = std::move(handler);
}

int ShowHostMessage(const std::string& windowText, const std::string& caption, const std::string& consoleText) {
    // The handler is copied under the lock and called after its release, so a box that stays open
    // blocks no other thread and a handler may itself install another one.
    HostMessageHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = Handler();
    }
    if (handler)
        return handler(windowText, caption);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), consoleText.c_str());
    std::fflush(stderr);
    LogMessage(LogInfo, "%s: %s", caption.c_str(), consoleText.c_str());
    return 0;
}

int ShowHostMessage(const std::string& text, const std::string& caption) { return ShowHostMessage(text, caption, text); }

void SendLogErrorsToStandardError() {
    SetLogSink([](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
    });
}
