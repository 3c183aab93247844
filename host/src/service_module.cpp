/*
 * Keeps the service registration and talks to systemd: registry values say that the program starts
 * as a service, and a unit file makes systemd start it. Installing collects paths, user and port
 * needs into ServiceUnitSettings, turns them into text and writes the file; RefreshServiceUnit
 * builds the same text again and writes it when it differs. ServiceModule() holds the state shared
 * by these steps, and its RunsAsService flag decides whether states go to systemd and whether
 * events go to syslog or the console. The stop handler and the source of the port needs share one
 * mutex.
 */
#include "service_module.h"

#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <vector>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include <systemd/sd-daemon.h>

#include "app_identity.h"
#include "host_message.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/program_dir.h"
#include "platform/registry.h"

namespace {

// Guards both functions below. They are copied under the lock and called outside it, so a called
// function may set a new one without a deadlock.
std::mutex g_stopHandlerMutex;
std::function<void()> g_stopHandler;
std::function<DatalinkNeeds()> g_datalinkNeeds;

DatalinkNeeds CurrentDatalinkNeeds() {
    std::function<DatalinkNeeds()> source;
    {
        std::lock_guard lock(g_stopHandlerMutex);
        source = g_datalinkNeeds;
    }
    return source ? source() : DatalinkNeeds{};
}

std::string AppIdSubkey() { return std::string(app::kAppIdKey) + "\\" + app::kAppIdText; }

// The link through which multi-user.target pulls the unit in at boot.
std::string WantsLinkPath() {
    return ServiceUnitDirectory() + "/multi-user.target.wants/" + app::kUnitFileName;
}

// Asks the kernel for the running file, so the result does not depend on how the program was
// called. readlink adds no terminating zero, so the length comes from n. On failure the path is
// empty, which CurrentUnitSettings refuses.
std::string ExecutablePath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

// A value as a unit file line takes it literally: specifiers escaped.
std::string UnitSpecifiersEscaped(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

// Quotes a value for a unit file line: specifiers and quotes escaped.
std::string UnitQuoted(const std::string& text) {
    std::string out = "\"";
    // Inside quotes a backslash starts an escape, so it is doubled as well: 50%\x becomes
    // "50%%\\x".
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

// A line break in a path would end the unit line and start another, so such paths are refused, not
// escaped. The bytes are taken as unsigned, which lets UTF-8 letters pass.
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

// Why the unit directory cannot take the unit, with what to do.
std::string UnitDirectoryProblem() {
    // Called once UnitDirectoryUsable has said no; the directory is looked at again to choose
    // between the two reasons. The text is logged here and returned for the message box.
    const std::string dir = ServiceUnitDirectory();
    struct stat st{};
    const bool exists = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const std::string text = "The systemd unit directory " + dir +
                             (exists ? " cannot be written (run as root)" : " does not exist (is systemd installed?)") +
                             "; --service-unit-dir chooses another";
    LogMessage(LogError, "%s", text.c_str());
    return text;
}

// A user name as a unit line can carry it.
bool IsPlainName(const std::string& name) {
    // ServiceUnitText writes the name unquoted after User=, so blanks, line breaks and percent
    // signs must not get through.
    if (name.empty() || name.size() > 32)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

// The service user owns the program directory and its files; the
// executable and the library stay with their owner.
bool HandOverProgramDirectory(const ServiceUnitSettings& settings, const passwd& account) {
    // Changing owners takes root, and a service running as root needs no change, so both cases
    // count as done.
    if (geteuid() != 0 || account.pw_uid == 0)
        return true;
    const std::string& dir = settings.programDirectory;
    std::error_code error;
    std::vector<std::string> paths{dir};
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string path = entry.path().string();
        const std::string name = entry.path().filename().string();
        // The test is for a name that begins with a listed one, so a versioned file such as
        // name.so.1 beside name.so keeps its owner too.
        bool library = false;
        for (const char* own : app::kProgramLibraries)
            library = library || name.rfind(own, 0) == 0;
        if (path != settings.exePath && !library && entry.is_regular_file(error))
            paths.push_back(path);
    }
    // The first failure ends the loop. Files before it keep the new owner, and CurrentUnitSettings
    // then returns nothing, so no unit is written.
    for (const std::string& path : paths)
        if (chown(path.c_str(), account.pw_uid, account.pw_gid) != 0) {
            ShowHostMessage("Couldn't create service", app::kServiceName,
                            "Unable to give " + path + " to the service user " + settings.user + ": " +
                                std::strerror(errno));
            return false;
        }
    return true;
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

// The state is constructed at the first call, so it is ready whoever asks first.
ServiceModuleState& ServiceModule() {
    static ServiceModuleState state;
    return state;
}

// systemd sets NOTIFY_SOCKET for a Type=notify unit, which is what ServiceUnitText writes. An
// empty value counts as not set.
bool StartedByServiceManager() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

// Creates the key that OpenAppIdKey tests; until this has run, PontyxMain refuses to start the
// gateway.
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

// Sets the registration up anew for desktop or service start. An existing unit is removed first in
// both cases, because InstallService leaves an installed one as it is. The result speaks for the
// registry key; InstallService shows its own problems.
int32_t RegisterServer(bool /*registerTypeLibrary: no type library*/, bool asService) {
    // Going on would remove the unit, and UninstallService asks a process that runs as the service
    // to stop.
    if (asService && ServiceModule().RunsAsService)
        return 0;
    if (IsServiceInstalled())
        UninstallService();
    ApplyRegistryScript();
    if (OpenAppIdKey() != registry::kSuccess)
        return OpenAppIdKey();
    // Its absence is what PontyxMain reads as desktop start, so it is deleted for both kinds and
    // written again for a service.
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
    // Paths are joined with a slash of their own, so trailing ones are cut: /etc/units// becomes
    // /etc/units. The size check leaves a lone / standing.
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    return value;
}

std::string ServiceUnitPath() { return ServiceUnitDirectory() + "/" + app::kUnitFileName; }

std::string ServiceUser() {
    RegistryString user(std::string(kProgramRegistryKey) + app::kServiceUserValue, app::kDefaultServiceUser);
    return user.get();
}

void SetDatalinkNeedsSource(std::function<DatalinkNeeds()> source) {
    std::lock_guard lock(g_stopHandlerMutex);
    g_datalinkNeeds = std::move(source);
}

// Works from the settings and constants alone, so equal settings give equal bytes;
// RefreshServiceUnit relies on that when it compares the text with the file. A change to any line
// here makes the next refresh rewrite an installed unit.
std::string ServiceUnitText(const ServiceUnitSettings& settings) {
    const std::string& dir = settings.programDirectory;
    std::string text;
    text += "[Unit]\n";
    text += std::string("Description=") + app::kServiceName + "\n";
    text += "Wants=network-online.target\n";
    text += "After=network-online.target\n";
    text += "\n[Service]\n";
    // With Type=notify the start stays pending until READY=1 arrives, which SetServiceState sends
    // for Running. NotifyAccess=main accepts it from the main process alone.
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    text += "ExecStart=" + UnitQuoted(settings.exePath) + "\n";
    // Carries the variable over from the environment of the installing process, since systemd does
    // not pass that environment on; when it is unset or empty no line is written.
    if (!settings.programHome.empty())
        text += "Environment=" + UnitQuoted("PONTYX_HOME=" + settings.programHome) + "\n";
    text += "Environment=" + UnitQuoted("XDG_CONFIG_HOME=" + dir + "/config") + "\n";
    // Must name the directory that RuntimeDirectory= below makes: systemd creates /run/pontyx for
    // the service user at the start and removes it at the stop.
    text += "Environment=XDG_RUNTIME_DIR=/run/pontyx\n";
    text += "RuntimeDirectory=pontyx\n";
    text += "RuntimeDirectoryMode=0700\n";
    text += "WorkingDirectory=" + UnitSpecifiersEscaped(dir) + "\n"; // taken as it stands: no quotes
    text += "User=" + settings.user + "\n";
    // An exit with 0 after a requested stop stays stopped; a non-zero exit code or a crash starts
    // the service again.
    text += "Restart=on-failure\n";
    text += "KillSignal=SIGTERM\n";
    // A large tag document may take minutes to load before READY=1.
    text += "TimeoutStartSec=15min\n";
    text += "UMask=0027\n";
    text += "\n# Sandbox: the program directory is the only place it writes; its own\n"
            "# executable and library stay read-only.\n";
    // strict makes nearly the whole file system read-only for the service, so without the
    // ReadWritePaths line it could not save into its own directory. ReadOnlyPaths then takes the
    // executable and the libraries out of that again.
    text += "ProtectSystem=strict\n";
    text += "ReadWritePaths=" + UnitQuoted(dir) + "\n";
    text += "ReadOnlyPaths=" + UnitQuoted(settings.exePath);
    // The leading minus lets systemd pass over a library that is not there; without it a missing
    // path would make the start fail.
    for (const char* library : app::kProgramLibraries)
        text += " " + UnitQuoted("-" + dir + "/" + library);
    text += "\n";
    text += "ProtectHome=yes\n";
    text += "PrivateTmp=yes\n";
    text += "PrivateMounts=yes\n";
    text += "NoNewPrivileges=yes\n";
    text += "ProtectKernelTunables=yes\n";
    text += "ProtectKernelModules=yes\n";
    text += "ProtectKernelLogs=yes\n";
    text += "ProtectControlGroups=yes\n";
    text += "ProtectClock=yes\n";
    text += "ProtectHostname=yes\n";
    text += "ProtectProc=invisible\n";
    text += "ProcSubset=pid\n";
    text += "RestrictNamespaces=yes\n";
    text += "RestrictRealtime=yes\n";
    text += "RestrictSUIDSGID=yes\n";
    text += "LockPersonality=yes\n";
    // Forbids memory that is both writable and executable, so code generated at run time would not
    // work in this service.
    text += "MemoryDenyWriteExecute=yes\n";
    text += "RemoveIPC=yes\n";
    text += "SystemCallArchitectures=native\n";
    text += "SystemCallFilter=@system-service\n";
    // The tilde takes these two groups out of the set allowed by the line above, so the order of
    // the two lines matters. A filtered call then returns EPERM instead of ending the process.
    text += "SystemCallFilter=~@privileged @resources\n";
    text += "SystemCallErrorNumber=EPERM\n";
    // Sockets: UDP for BACnet/IP and OPC UA over TCP, the local socket of
    // the instance check, netlink for the interface list; packet sockets and
    // CAP_NET_RAW only for a BACnet Ethernet port.
    text += std::string("RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK") +
            (settings.datalinks.rawEthernet ? " AF_PACKET" : "") + "\n";
    // The ambient set hands CAP_NET_RAW to a process of an ordinary user, and the bounding set
    // must contain it for that to work. PrivateUsers=yes stays in the other branch because in a
    // user namespace of its own the capability would not count for the host's network.
    if (settings.datalinks.rawEthernet) {
        text += "CapabilityBoundingSet=CAP_NET_RAW\n";
        text += "AmbientCapabilities=CAP_NET_RAW\n";
    } else {
        text += "CapabilityBoundingSet=\n";
        text += "PrivateUsers=yes\n";
    }
    // PrivateDevices=yes would hide the serial devices, so this branch does without it.
    // DevicePolicy=closed narrows access instead, to the three classes listed and the standard
    // pseudo devices such as /dev/null.
    if (settings.datalinks.serial) {
        // MS/TP and PTP ports open serial devices.
        text += "SupplementaryGroups=dialout\n";
        text += "DeviceAllow=char-ttyS rw\n";
        text += "DeviceAllow=char-ttyUSB rw\n";
        text += "DeviceAllow=char-ttyACM rw\n";
        text += "DevicePolicy=closed\n";
    } else {
        text += "PrivateDevices=yes\n";
    }
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

namespace {

// The unit as this program would write it now; nothing (and the reason
// shown) when the paths or the user cannot go into a unit.
std::optional<ServiceUnitSettings> CurrentUnitSettings() {
    ServiceUnitSettings settings;
    settings.exePath = ExecutablePath();
    const char* home = std::getenv("PONTYX_HOME");
    settings.programHome = home ? home : "";
    settings.programDirectory = ProgramDirectory();
    // ServiceUnitText appends /config and library names with their own slash, and the directory
    // must look the same each time for the comparison in RefreshServiceUnit.
    while (settings.programDirectory.size() > 1 && settings.programDirectory.back() == '/')
        settings.programDirectory.pop_back();
    settings.user = ServiceUser();
    settings.datalinks = CurrentDatalinkNeeds();
    if (settings.exePath.empty() || HasControlCharacters(settings.exePath) ||
        HasControlCharacters(settings.programDirectory)) {
        LogMessage(LogError, "Unable to write the service unit: unusable program path");
        ShowHostMessage("Couldn't create service", app::kServiceName);
        return std::nullopt;
    }
    // The entry lies in storage that a later lookup may overwrite, so it is used right away and
    // not kept. A name that exists must also pass IsPlainName before it may go into the unit.
    const passwd* account = getpwnam(settings.user.c_str());
    if (!account || !IsPlainName(settings.user)) {
        ShowHostMessage("Couldn't create service", app::kServiceName,
                        "The service user " + settings.user +
                            " does not exist; create it (make install does: systemd-sysusers) or choose another "
                            "with --service-user");
        return std::nullopt;
    }
    // Building the settings also changes file owners. RefreshServiceUnit comes through here too,
    // even when the unit text turns out to be unchanged.
    if (!HandOverProgramDirectory(settings, *account))
        return std::nullopt;
    return settings;
}

bool WriteUnitFile(const std::string& text) {
    AtomicFileWriter unit(ServiceUnitPath());
    unit.write(text);
    if (unit.commit())
        return true;
    LogMessage(LogError, "Unable to write %s: %s", ServiceUnitPath().c_str(), unit.error().c_str());
    return false;
}

// A file that cannot be opened gives an empty text, which no unit text equals, so the refresh then
// goes on to write.
std::string FileText(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

} // namespace

// A unit that is already there counts as success and is not touched; new settings reach it through
// RefreshServiceUnit, or after UninstallService as in RegisterServer.
bool InstallService() {
    if (IsServiceInstalled())
        return true;
    // Checked before CurrentUnitSettings, so that no file changes its owner when the unit could
    // not be written anyway.
    if (!UnitDirectoryUsable()) {
        ShowHostMessage("Couldn't open service manager", app::kServiceName, UnitDirectoryProblem());
        return false;
    }
    const auto settings = CurrentUnitSettings();
    if (!settings)
        return false;
    if (!WriteUnitFile(ServiceUnitText(*settings))) {
        ShowHostMessage("Couldn't create service", app::kServiceName);
        return false;
    }
    // Start type automatic: what "systemctl enable" links.
    const std::string wantsDir = ServiceUnitDirectory() + "/multi-user.target.wants";
    // An existing directory or link counts as done. The link target is relative to the wants
    // directory, so it points one level up to the unit. A failure here is logged, but the
    // installation still succeeds: the unit can be started by hand and just does not start at
    // boot.
    if ((mkdir(wantsDir.c_str(), 0755) != 0 && errno != EEXIST) ||
        (symlink((std::string("../") + app::kUnitFileName).c_str(), WantsLinkPath().c_str()) != 0 &&
         errno != EEXIST))
        LogMessage(LogError, "Unable to enable %s: %s", app::kUnitFileName, std::strerror(errno));
    LogMessage(LogInfo, "Installed the service unit %s", ServiceUnitPath().c_str());
    std::printf("Installed the service unit %s (user %s); start it with: systemctl daemon-reload && systemctl start "
                "%s\n",
                ServiceUnitPath().c_str(), settings->user.c_str(), app::kUnitFileName);
    std::fflush(stdout);
    return true;
}

bool RefreshServiceUnit() {
    if (!IsServiceInstalled())
        return true;
    const std::string path = ServiceUnitPath();
    const auto settings = CurrentUnitSettings();
    const std::string text = settings ? ServiceUnitText(*settings) : std::string();
    // An unchanged text returns before the directory is checked, so a run without write access
    // succeeds when the new ports need nothing else from the sandbox.
    if (settings && text == FileText(path))
        return true;
    if (!settings || !UnitDirectoryUsable() || !WriteUnitFile(text)) {
        const std::string problem = "The service unit " + path +
                                    " could not be rewritten for the new ports; the service keeps the old "
                                    "sandbox. Run the same change as root, or switch the service off and on "
                                    "(--operate-as-service off, then on).";
        LogMessage(LogError, "%s", problem.c_str());
        return false;
    }
    LogMessage(LogInfo, "Rewrote the service unit %s for the new ports", path.c_str());
    // systemd works with the unit it has loaded, so the new text takes effect after daemon-reload
    // and a restart, which this message asks for.
    ShowHostMessage(std::string("The service unit was rewritten for the new ports. Apply it with: systemctl "
                                "daemon-reload && systemctl restart ") +
                        app::kUnitFileName,
                    app::kServiceName,
                    "Rewrote the service unit " + path + " for the new ports; apply it with: systemctl daemon-reload "
                    "&& systemctl restart " + app::kUnitFileName);
    return true;
}

bool UninstallService() {
    if (!IsServiceInstalled())
        return true;
    // Comes before the stop request, so a removal that cannot work leaves the running service
    // alone.
    if (!UnitDirectoryUsable()) {
        ShowHostMessage("Couldn't open service manager", app::kServiceName, UnitDirectoryProblem());
        return false;
    }
    // The flag is also set while a registration switch runs, but no gateway has installed a stop
    // handler by then, so the call does nothing.
    if (ServiceModule().RunsAsService)
        RequestStopOfThisService();
    // A link that is already gone does not matter, so the result is not looked at. When the unit
    // itself then cannot be deleted, it stays installed but no longer starts at boot.
    unlink(WantsLinkPath().c_str());
    if (unlink(ServiceUnitPath().c_str()) != 0) {
        LogMessage(LogError, "Unable to remove %s: %s", ServiceUnitPath().c_str(), std::strerror(errno));
        ShowHostMessage("Service could not be deleted", app::kServiceName);
        return false;
    }
    LogMessage(LogInfo, "Removed the service unit %s", ServiceUnitPath().c_str());
    return true;
}

// The unit file alone decides; whether systemd has loaded, enabled or started it is not asked.
bool IsServiceInstalled() { return access(ServiceUnitPath().c_str(), F_OK) == 0; }

void SetServiceState(ServiceState state) {
    // Recorded in both modes; just the messages below are for a service.
    ServiceModule().State = state;
    if (!ServiceModule().RunsAsService)
        return;
    switch (state) {
    case ServiceState::StartPending:
        // The 0 leaves NOTIFY_SOCKET in the environment; otherwise the later states would have
        // nowhere to go.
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

void SetServiceStatusText(const std::string& text) {
    if (ServiceModule().RunsAsService)
        sd_notifyf(0, "STATUS=%s", text.c_str());
}

void LogEvent(const char* format, ...) {
    // A longer text is cut to 255 characters. The finished text goes on through "%s", so a percent
    // sign in it is not taken as a format again.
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

// True for a service without a display. A non-empty DISPLAY such as :0, or a non-empty
// WAYLAND_DISPLAY, gives false, and so does a desktop start whatever the variables say.
bool SettleNoDesktop() {
    if (!ServiceModule().RunsAsService)
        return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(x && *x) && !(wayland && *wayland);
}

// A null handler clears the old one. A thread that has copied the old handler may still call it
// after this returns, so a handler must not depend on objects destroyed by then.
void SetServiceStopHandler(std::function<void()> handler) {
    std::lock_guard lock(g_stopHandlerMutex);
    g_stopHandler = std::move(handler);
}
