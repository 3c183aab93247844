/*
 * Formats printf-style messages and passes them to log4cxx, with errors and warnings also going to
 * an optional sink. InitLogging configures the library, starts the file watch and then publishes
 * two loggers; before that, information lines are dropped while errors still reach the sink.
 * Loggers and callbacks are copied under one mutex and used after it is released, so a sink may
 * log or replace itself without a deadlock.
 */
#include "platform/log.h"

#include "log_config_watch.h"

#include <log4cxx/logger.h>
#include <log4cxx/xml/domconfigurator.h>

#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr size_t kBufferSize = 4096;
constexpr size_t kMaxTextLength = 4093;

// Process-wide by nature: one application log.
struct LogState {
    std::mutex mutex;
    log4cxx::LoggerPtr logger;
    log4cxx::LoggerPtr values; // "CLogger.Values"
    LogSink sink;
    std::function<void()> clear;
};

LogState& State() {
    static LogState* state = new LogState; // never destroyed: threads may log during exit
    return *state;
}

bool IsTrailingBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

constexpr std::chrono::milliseconds kWatchPeriod{3000};

LogConfigWatch& Watch() {
    static LogConfigWatch* watch = new LogConfigWatch; // stopped by an exit handler
    return *watch;
}

// Runs before the library's static objects are destroyed.
void StopConfigurationWatch() { Watch().Stop(); }

} // namespace

void InitLogging(const std::string& configFile) {
    // Configure now and re-read whenever the file changes: the
    // configure-and-watch behaviour, with a watch that stops cleanly.
    static std::mutex initMutex;
    std::lock_guard<std::mutex> initLock(initMutex);
    // The old watch ends first, so its thread cannot configure the library at the same time as the
    // next line.
    Watch().Stop();
    log4cxx::xml::DOMConfigurator::configure(configFile);
    Watch().Start(configFile, kWatchPeriod,
                  [](const std::string& file) { log4cxx::xml::DOMConfigurator::configure(file); });
    static std::once_flag exitHandler;
    // Exit handlers and static destructors run in reverse order, so this is registered after
    // configure has run. Once is enough, because Watch() returns the same object each time.
    std::call_once(exitHandler, [] { std::atexit(StopConfigurationWatch); });
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CLogger");
    log4cxx::LoggerPtr values = log4cxx::Logger::getLogger("CLogger.Values");
    std::lock_guard<std::mutex> lock(State().mutex);
    State().logger = std::move(logger);
    State().values = std::move(values);
}

void SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().sink = std::move(sink);
}

void SetLogClearSink(std::function<void()> clear) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().clear = std::move(clear);
}

void ClearLog() {
    std::function<void()> clear;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        clear = State().clear;
    }
    if (clear)
        clear();
}

namespace {

// The logger of an information level, when it would write the line.
log4cxx::LoggerPtr EnabledInfoLogger(int level) {
    log4cxx::LoggerPtr logger;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        logger = level == LogValueTrace ? State().values : State().logger;
    }
    // A logger that is still null before InitLogging counts as disabled.
    return logger && logger->isInfoEnabled() ? logger : nullptr;
}

} // namespace

bool LogInfoEnabled() { return EnabledInfoLogger(LogInfo) != nullptr; }

bool LogValuesEnabled() { return EnabledInfoLogger(LogValueTrace) != nullptr; }

void LogMessage(int level, const char* format, ...) {
    if (level != LogError && level != LogInfo && level != LogErrorRepeated && level != LogValueTrace &&
        level != LogWarning)
        return;
    const bool information = level == LogInfo || level == LogValueTrace;
    // Asked before formatting, so a disabled information line costs no vsnprintf.
    log4cxx::LoggerPtr infoLogger = information ? EnabledInfoLogger(level) : nullptr;
    if (information && !infoLogger)
        return;
    char buf[kBufferSize];
    buf[0] = '\0';
    va_list args;
    va_start(args, format);
    // The return value is the length of the full text, not of what fitted: a message of 5000
    // characters gives n = 5000, and the limit below cuts it to 4093.
    const int n = format ? std::vsnprintf(buf, kMaxTextLength + 1, format, args) : 0;
    va_end(args);
    // A negative count (encoding error) keeps what was written.
    size_t length = n < 0 ? strnlen(buf, kMaxTextLength) : std::min(static_cast<size_t>(n), kMaxTextLength);
    // Callers may end a message with a line break: "done\r\n" is logged as "done".
    while (length > 0 && IsTrailingBlank(buf[length - 1]))
        --length;
    buf[length] = '\0';
    const std::string text(buf, length);

    log4cxx::LoggerPtr logger;
    LogSink sink;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        logger = State().logger;
        // LogErrorRepeated is left out here, so it is written to the log as an error but not
        // passed to the sink.
        if (level == LogError || level == LogWarning)
            sink = State().sink;
    }
    if (level == LogError || level == LogErrorRepeated || level == LogWarning) {
        const bool warning = level == LogWarning;
        // forcedLog does not check the level itself, so it is checked here.
        if (logger && (warning ? logger->isWarnEnabled() : logger->isErrorEnabled()))
            logger->forcedLog(warning ? log4cxx::Level::getWarn() : log4cxx::Level::getError(), text,
                              log4cxx::spi::LocationInfo(__FILE__, "log.cpp", __func__, __LINE__));
        if (sink)
            sink(text);
    } else {
        // infoLogger cannot be null here, since an information level without an enabled logger
        // returned above.
        infoLogger->forcedLog(log4cxx::Level::getInfo(), text,
                              log4cxx::spi::LocationInfo(__FILE__, "log.cpp", __func__, __LINE__));
    }
}
