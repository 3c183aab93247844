#include "service_module.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <systemd/sd-daemon.h>

#include "app_identity.h"
#include "host_message.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/registry.h"

namespace {

std::mutex g_stopHandlerMutex;
std::function<void()> g_stopHandler;

std::string AppIdSubkey() { return std::string(app::kAppIdKey) + "\\" + app::kAppIdText; }

std::string WantsLinkPath() {
    return ServiceUnitDirectory() + "/multi-user.target.wants/" + app::kUnitFileName;
}

std::string ExecutablePath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

// Quotes a value for a unit file line: specifiers and quotes escaped.
std::string UnitQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '%')
            out += "%%";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

bool HasControlCharacters(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

bool UnitDirectoryUsable() {
    struct stat st{};
    const std::string dir = ServiceUnitDirectory();
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(dir.c_str(), W_OK) == 0;
}

void RequestStopOfThisService() {
    std::function<void()> handler;
    {
        std::lock_guard lock(g_stopHandlerMutex);
        handler = g_stopHandler;
    }
    if (handler)
        handler();
}

} // namespace

ServiceModuleState& ServiceModule() {
    static ServiceModuleState state;
    return state;
}

bool StartedByServiceManager() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

void ApplyRegistryScript() {
    registry::WriteString(RegistryRoot::ClassesRoot, AppIdSubkey(), "", app::kServiceName);
    registry::WriteString(RegistryRoot::ClassesRoot, app::kExeKey, "AppID", app::kAppIdText);
}

void RemoveRegistryScript() {
    registry::DeleteKey(RegistryRoot::ClassesRoot, AppIdSubkey());
    registry::DeleteKey(RegistryRoot::ClassesRoot, app::kExeKey);
}

int32_t OpenAppIdKey() {
    // The subkey holds the parent key too.
    if (!registry::KeyExists(RegistryRoot::ClassesRoot, AppIdSubkey()))
        return registry::kFileNotFound;
    return registry::kSuccess;
}

bool LocalServiceValueExists() {
    return registry::ReadString(RegistryRoot::ClassesRoot, AppIdSubkey(), "LocalService").has_value();
}

int32_t RegisterServer(bool /*registerTypeLibrary: no type library*/, bool asService) {
    if (asService && ServiceModule().RunsAsService)
        return 0;
    if (IsServiceInstalled())
        UninstallService();
    ApplyRegistryScript();
    if (OpenAppIdKey() != registry::kSuccess)
        return OpenAppIdKey();
    registry::DeleteValue(RegistryRoot::ClassesRoot, AppIdSubkey(), "LocalService");
    if (asService) {
        registry::WriteString(RegistryRoot::ClassesRoot, AppIdSubkey(), "LocalService", "Pontyx");
        registry::WriteString(RegistryRoot::ClassesRoot, AppIdSubkey(), "ServiceParameters", "-Service");
        InstallService();
    }
    return 0;
}

std::string ServiceUnitDirectory() {
    RegistryString dir(std::string(kProgramRegistryKey) + app::kUnitDirectoryValue, app::kDefaultUnitDirectory);
    std::string value = dir.get();
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    return value;
}

std::string ServiceUnitPath() { return ServiceUnitDirectory() + "/" + app::kUnitFileName; }

std::string ServiceUnitText(const std::string& exePath, const std::string& programHome) {
    std::string text;
    text += "[Unit]\n";
    text += std::string("Description=") + app::kServiceName + "\n";
    text += "Wants=network-online.target\n";
    text += "After=network-online.target\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    text += "ExecStart=" + UnitQuoted(exePath) + "\n";
    if (!programHome.empty())
        text += "Environment=" + UnitQuoted("PONTYX_HOME=" + programHome) + "\n";
    text += "Restart=on-failure\n";
    text += "KillSignal=SIGTERM\n";
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

bool InstallService() {
    if (IsServiceInstalled())
        return true;
    if (!UnitDirectoryUsable()) {
        LogMessage(LogError, "Unit directory %s cannot be written", ServiceUnitDirectory().c_str());
        ShowHostMessage("Couldn't open service manager", app::kServiceName);
        return false;
    }
    const std::string exe = ExecutablePath();
    const char* home = std::getenv("PONTYX_HOME");
    const std::string programHome = home ? home : "";
    if (exe.empty() || HasControlCharacters(exe) || HasControlCharacters(programHome)) {
        LogMessage(LogError, "Unable to write the service unit: unusable program path");
        ShowHostMessage("Couldn't create service", app::kServiceName);
        return false;
    }
    AtomicFileWriter unit(ServiceUnitPath());
    unit.write(ServiceUnitText(exe, programHome));
    if (!unit.commit()) {
        LogMessage(LogError, "Unable to write %s: %s", ServiceUnitPath().c_str(), unit.error().c_str());
        ShowHostMessage("Couldn't create service", app::kServiceName);
        return false;
    }
    // Start type automatic: what "systemctl enable" links.
    const std::string wantsDir = ServiceUnitDirectory() + "/multi-user.target.wants";
    if ((mkdir(wantsDir.c_str(), 0755) != 0 && errno != EEXIST) ||
        (symlink((std::string("../") + app::kUnitFileName).c_str(), WantsLinkPath().c_str()) != 0 &&
         errno != EEXIST))
        LogMessage(LogError, "Unable to enable %s: %s", app::kUnitFileName, std::strerror(errno));
    LogMessage(LogInfo, "Installed the service unit %s", ServiceUnitPath().c_str());
    return true;
}

bool UninstallService() {
    if (!IsServiceInstalled())
        return true;
    if (!UnitDirectoryUsable()) {
        LogMessage(LogError, "Unit directory %s cannot be written", ServiceUnitDirectory().c_str());
        ShowHostMessage("Couldn't open service manager", app::kServiceName);
        return false;
    }
    if (ServiceModule().RunsAsService)
        RequestStopOfThisService();
    unlink(WantsLinkPath().c_str());
    if (unlink(ServiceUnitPath().c_str()) != 0) {
        LogMessage(LogError, "Unable to remove %s: %s", ServiceUnitPath().c_str(), std::strerror(errno));
        ShowHostMessage("Service could not be deleted", app::kServiceName);
        return false;
    }
    LogMessage(LogInfo, "Removed the service unit %s", ServiceUnitPath().c_str());
    return true;
}

bool IsServiceInstalled() { return access(ServiceUnitPath().c_str(), F_OK) == 0; }

void SetServiceState(ServiceState state) {
    ServiceModule().State = state;
    if (!ServiceModule().RunsAsService)
        return;
    switch (state) {
    case ServiceState::StartPending:
        sd_notify(0, "STATUS=Starting");
        break;
    case ServiceState::Running:
        sd_notify(0, "READY=1\nSTATUS=Running");
        break;
    case ServiceState::StopPending:
        sd_notify(0, "STOPPING=1\nSTATUS=Stopping");
        break;
    case ServiceState::Stopped:
        sd_notify(0, "STATUS=Stopped");
        break;
    }
}

void LogEvent(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (ServiceModule().RunsAsService) {
        openlog(app::kServiceName, LOG_PID, LOG_DAEMON);
        syslog(LOG_INFO, "%s", text);
        closelog();
    } else {
        std::printf("%s\n", text);
        std::fflush(stdout);
    }
}

bool SettleNoDesktop() {
    if (!ServiceModule().RunsAsService)
        return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(x && *x) && !(wayland && *wayland);
}

void SetServiceStopHandler(std::function<void()> handler) {
    std::lock_guard lock(g_stopHandlerMutex);
    g_stopHandler = std::move(handler);
}
