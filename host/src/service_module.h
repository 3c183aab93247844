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
// After a change of the ports: an installed unit is rewritten when the
// sandbox the ports need differs, and the user told to reload systemd.
// False (and an error) when it could not be rewritten.
bool RefreshServiceUnit();

// The directory of the unit file: the registry setting, else the default.
std::string ServiceUnitDirectory();
std::string ServiceUnitPath();
// The system user the service runs as: the registry setting, else "pontyx".
std::string ServiceUser();

// What the configured ports need beyond UDP sockets.
struct DatalinkNeeds {
    bool rawEthernet = false; // BACnet Ethernet: packet sockets, CAP_NET_RAW
    bool serial = false;      // MS/TP or PTP: serial devices
};
// The device side tells what its ports need (read when a unit is written).
void SetDatalinkNeedsSource(std::function<DatalinkNeeds()> source);

struct ServiceUnitSettings {
    std::string exePath;
    std::string programHome;      // PONTYX_HOME when set, else empty
    std::string programDirectory; // working directory, the one folder it may write
    std::string user;
    DatalinkNeeds datalinks;
};
// The unit file's text: the program run as its own user in a sandbox that
// lets it write its program directory only.
std::string ServiceUnitText(const ServiceUnitSettings& settings);

// Stores the state and reports it to the service manager when running as
// a service.
void SetServiceState(ServiceState state);

// A free-form STATUS= line for the service manager (only as a service).
void SetServiceStatusText(const std::string& text);

// One information event: syslog when running as a service, else standard
// output.  The text is cut at 255 characters.
void LogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

// NoDesktop: running as a service without a display.
bool SettleNoDesktop();

// Called by UninstallService when this very process is the service being
// removed (the stop control); the run loop installs it.
void SetServiceStopHandler(std::function<void()> handler);
