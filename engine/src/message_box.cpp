/*
 * Routes yes/no questions to a replaceable handler and answers kAnswerNone when none is set or its
 * result is neither yes nor no.
 */
#include "engine/message_box.h"

#include <mutex>

namespace {

std::mutex& HandlerMutex()
{
    static std::mutex m;
    return m;
}

AskYesNoHandler& Handler()
{
    static AskYesNoHandler handler;
    return handler;
}

} // namespace

void SetAskYesNoHandler(AskYesNoHandler handler)
{
    std::lock_guard<std::mutex> lock(HandlerMutex());
    Handler() = std::move(handler);
}

int AskYesNo(const std::string& text, const std::string& caption)
{
    // Called through a copy, so the mutex is not held while the question is open.
    AskYesNoHandler handler;
    {
        std::lock_guard<std::mutex> lock(HandlerMutex());
        handler = Handler();
    }
    if (!handler)
        return kAnswerNone;
    int answer = handler(text, caption);
    return answer == kAnswerYes || answer == kAnswerNo ? answer : kAnswerNone;
}
