// Application log: log4cxx logger "CLogger", configured from "Pontyx.config"
// in the current directory (watched every 3000 ms).  Error lines are also
// posted to an on-screen sink when one is installed.  The trace of every OPC
// value goes to its child "CLogger.Values", so that a configuration can turn
// it off on its own.
#pragma once

#include <functional>
#include <string>

// LogErrorRepeated: an error line for the log only, not for the on-screen
// sink (a message already shown once for the same tag and cause).
// LogValueTrace: an information line of the value trace ("CLogger.Values").
// LogWarning: a warning line, shown on the sink like an error.
enum { LogError = 1, LogInfo = 2, LogErrorRepeated = 3, LogValueTrace = 4, LogWarning = 5 };

// Formats (cut at 4093 characters, trailing white space removed) and logs.
// Other levels do nothing.  A line whose logger would drop it is not
// formatted.  Callable from any thread; before InitLogging it only feeds
// the sink.
void LogMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether a LogInfo message would be written (lets hot paths skip
// formatting texts nobody reads).
bool LogInfoEnabled();
// Whether a LogValueTrace message would be written.
bool LogValuesEnabled();

// Configures log4cxx (configure-and-watch of configFile, 3000 ms) and fetches
// "CLogger".  Safe to call more than once.
void InitLogging(const std::string& configFile = "Pontyx.config");

// On-screen sink: receives each error line.  It is called on the logging
// thread and must not block (the user interface queues the line).  Empty
// function: no sink, the line is not shown.
using LogSink = std::function<void(const std::string& line)>;
void SetLogSink(LogSink sink);
// Clear request for the on-screen log; does nothing without a clear sink.
void SetLogClearSink(std::function<void()> clear);
void ClearLog();
