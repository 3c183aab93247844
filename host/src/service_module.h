// Service mode on systemd: the AppID registration, the unit file, readiness
// and stopping through sd_notify, and the event log (syslog).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum class ServiceState { Stopped, StartPending, StopPending, Running };

// Process-wide state of the service module.
struct ServiceModuleState {
    bool RunsAsService = true;        // settled by the entry point
    bool ServiceModeInstalled = false;
    ServiceState State = ServiceState::Stopped;
    int32_t ExitCode = 0;
};
ServiceModuleState& ServiceModule();

// True when the service manager started the process (NOTIFY_SOCKET is set).
bool StartedByServiceManager();

// The registration of the program below HKEY_CLASSES_ROOT\AppID.
void ApplyRegistryScript();
void RemoveRegistryScript();
// 0, or the registry error code when the AppID key cannot be opened.
int32_t OpenAppIdKey();
bool LocalServiceValueExists();

int32_t RegisterServer(bool registerTypeLibrary, bool asService);
bool InstallService();
bool UninstallService();
bool IsServiceInstalled();

// The directory of the unit file: the registry setting, else the default.
std::string ServiceUnitDirectory();
std::string ServiceUnitPath();
// The unit file's text for the program at exePath.
std::string ServiceUnitText(const std::string& exePath, const std::string& programHome);

// Stores the state and reports it to the service manager when running as
// a service.
void SetServiceState(ServiceState state);

// One information event: syslog when running as a service, else standard
// output.  The text is cut at 255 characters.
void LogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

// NoDesktop: running as a service without a display.
bool SettleNoDesktop();

// Called by UninstallService when this very process is the service being
// removed (the stop control); the run loop installs it.
void SetServiceStopHandler(std::function<void()> handler);
