#include "host_message.h"

#include <cstdio>

#include "platform/log.h"

int ShowHostMessage(const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    LogMessage(LogInfo, "%s: %s", caption.c_str(), text.c_str());
    return 0;
}
