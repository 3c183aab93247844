/*
 * Chooses the configuration file handed to InitLogging and, when neither directory has one, makes
 * it from the shipped text. The messages about a missing file are logged after InitLogging, so
 * they already go through the configuration just chosen.
 */
#include "log_setup.h"

#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/program_dir.h"
#include "shipped_log_config.h"

namespace {

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Makes a path fit for an attribute in double quotes. An apostrophe may stand there as it is, so
// it is not replaced.
std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The search goes on behind the inserted text, so a replacement is not searched again. from must
// not be empty: an empty text is found at every position and the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string WorkingDirectory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "(unknown)";
}

} // namespace

std::string DefaultLogConfiguration(const std::string& directory) {
    std::string text = kShippedLogConfig;
    const std::string dir = XmlEscaped(directory);
    // The match includes the quotes, so a value that already has a directory stays as it is. With
    // /opt/p/ the value pontyx.log becomes /opt/p/pontyx.log; the slash comes from the directory.
    ReplaceAll(text, "value=\"pontyx.log\"", "value=\"" + dir + "pontyx.log\"");
    ReplaceAll(text, "value=\"pontyx.%i.log\"", "value=\"" + dir + "pontyx.%i.log\"");
    return text;
}

void StartLogging() {
    if (FileExists(kLogConfigFileName)) {
        InitLogging(kLogConfigFileName);
        return;
    }
    const std::string programConfig = ProgramFile(kLogConfigFileName);
    if (FileExists(programConfig)) {
        InitLogging(programConfig);
        return;
    }
    std::string error;
    if (!WriteFileAtomically(programConfig, DefaultLogConfiguration(ProgramDirectory()), &error)) {
        InitLogging(kLogConfigFileName); // a file put there later is still picked up
        LogMessage(LogError,
                   "No log configuration %s in %s or %s, and the default one cannot be written to %s: %s; "
                   "only errors are shown, on standard error",
                   kLogConfigFileName, WorkingDirectory().c_str(), ProgramDirectory().c_str(), programConfig.c_str(),
                   error.c_str());
        return;
    }
    InitLogging(programConfig);
    LogMessage(LogInfo,
               "No log configuration %s was found in %s or %s: wrote the default one, %s (errors and information "
               "to %spontyx.log, without the trace of every OPC value)",
               kLogConfigFileName, WorkingDirectory().c_str(), ProgramDirectory().c_str(), programConfig.c_str(),
               ProgramDirectory().c_str());
}
