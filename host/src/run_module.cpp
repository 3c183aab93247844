/*
 * Runs the gateway on the desktop or headless, and gives automatic creation and tag listing the
 * same headless gateway. HeadlessGateway ties the gateway to the stop request, the instance server
 * and the service state: it is constructed, started, and then either run until stopped or closed
 * by the caller. PrepareProcess comes before it, so that logging and the stop signals are in place
 * when the gateway starts. ServiceMain puts the service states around RunModule.
 */
#include "run_module.h"

#include <cstdio>

#include "bacnet/host_flags.h"
#ifdef PONTYX_HAVE_UI
#include "desktop_run.h"
#endif
#include "engine/gateway/gateway.h"
#include "engine/gateway/real_parts.h"
#include "engine/tag_document.h"
#include "headless_run.h"
#include "host_message.h"
#include "log_setup.h"
#include "tag_listing.h"
#include "platform/log.h"
#include "platform/program_dir.h"
#include "platform/registry.h"
#include "service_module.h"
#include "single_instance.h"

namespace {

// self is still null when the hooks are made. The dialog hook holds a reference to the pointer and
// reads it when called, so the pointer must be set before the first tag load.
GatewayHooks HeadlessHooks(Gateway*& self) {
    GatewayHooks hooks;
    hooks.MakeDevice = [] { return MakeStackDevice(); };
    hooks.MakeOpc = [] { return MakeOpcConnections(); };
    hooks.MakeTagLoadDialog = [&self](TagLoadMode mode) { return MakeConsoleTagLoadDialog(*self, mode); };
    // A foreground run retries a failed device start as the service does.
    hooks.RetryFailedStart = [] { return true; };
    return hooks;
}

// A gateway with everything the headless run needs around it.
class HeadlessGateway {
public:
    // self_ is set in the body, before Create can ask for a dialog. The stop handler just sets the
    // stop request: its caller returns at once, and the tick loop does the closing on its own
    // thread.
    HeadlessGateway() : gateway_(HeadlessHooks(self_)), instance_([] { OnRaise(); }) {
        self_ = &gateway_;
        instance_.Listen();
        SetServiceStopHandler([] { RequestStop(); });
    }
    ~HeadlessGateway() { SetServiceStopHandler(nullptr); }

    Gateway& get() { return gateway_; }

    // A device that did not start does not end the run; the line says so, and RetryFailedStart
    // lets the gateway try again.
    void Start() {
        gateway_.Create();
        std::printf("Gateway started: %zu tags, BACnet device instance %d%s\n", gateway_.Database().TagCount(),
                    gateway_.Device().DeviceInstance(),
                    gateway_.DeviceStartResult() == 0 ? "" : " (the device did not start, see the log)");
        std::fflush(stdout);
    }

    void RunUntilStopped() {
        RunTickLoop(gateway_);
        // Told before Close, so the service manager knows of the stop while the objects file is
        // still being saved.
        if (ServiceModule().RunsAsService)
            SetServiceState(ServiceState::StopPending);
        std::printf("Stopping: saving the objects file\n");
        std::fflush(stdout);
        gateway_.Close();
    }

private:
    static void OnRaise() {
        LogMessage(LogInfo, "Another start of the program asked this instance to come to the front");
        std::printf("Another start of the program found this instance running\n");
        std::fflush(stdout);
    }
    // Must stay declared before gateway_, whose hooks refer to it. Members are destroyed in
    // reverse order, so instance_ goes before the gateway.
    Gateway* self_ = nullptr;
    Gateway gateway_;
    InstanceServer instance_;
};

void PrepareProcess() {
    StartLogging();
    SendLogErrorsToStandardError();
    InstallStopSignals();
}

// The path held by the database wins; when it is empty the registry value is used, with the file
// in the program directory as its default.
std::string DocumentPathOf(TagDatabase& db) {
    if (!db.DocumentPath().empty())
        return db.DocumentPath();
    RegistryString fileName(std::string(kProgramRegistryKey) + kTagDocumentRegistryValue,
                            ProgramFile(kTagDocumentFileName));
    return fileName.get();
}

} // namespace

bool CheckSingleInstanceOrRaise() {
    if (CheckSingleInstance())
        return true;
    std::fprintf(stderr, "The gateway is already running; it was asked to come to the front.\n");
    return false;
}

void RunModule() {
    if (ServiceModule().RunsAsService)
        LogEvent("Service started");
    SetNoDesktop(SettleNoDesktop());
    PrepareProcess();
#ifdef PONTYX_HAVE_UI
    if (DesktopAvailable()) {
        RunDesktop();
        return;
    }
#endif
    HeadlessGateway gateway;
    gateway.Start();
    // Ready once the gateway runs; the status tells when the device does not.
    if (ServiceModule().RunsAsService)
        SetServiceState(ServiceState::Running);
    // Comes after the Running state, which sends STATUS=Running and would replace a device status
    // sent before it.
    ReportDeviceStatus(gateway.get().DeviceStartResult());
    gateway.RunUntilStopped();
}

void ServiceMain() {
    SetServiceState(ServiceState::StartPending);
    RunModule();
    SetServiceState(ServiceState::Stopped);
    LogEvent("Service stopped");
}

int RunAutoCreation(const std::string& server, const std::string& machine, bool run) {
    PrepareProcess();
    HeadlessGateway headless;
    headless.Start();
    Gateway& gateway = headless.get();
    AutoCreateSettings settings;
    settings.ServerName = server;
    settings.MachineName = machine;
    settings.Rules = LoadMappingRules();
    // New tags are the growth of the count: 40 before and 55 after gives 15. Tags the gateway had
    // from its start are left out that way.
    const size_t before = gateway.Database().TagCount();
    // Without a connection the gateway is closed and 1 returned even when run is set.
    if (!gateway.RunAutoCreate(settings).Connected) {
        std::fprintf(stderr, "Automatic creation from %s: the server could not be connected (see the messages "
                             "above); nothing was created\n", server.c_str());
        gateway.Close();
        return 1;
    }
    const size_t created = gateway.Database().TagCount() - before;
    const std::string path = DocumentPathOf(gateway.Database());
    gateway.Device().SaveObjectsFile();
    // This result alone decides the exit code. With run set, a failed save still lets the gateway
    // run on, and the 1 comes out after it has stopped.
    const int saved = SaveTagDocument(gateway.Database(), path);
    std::printf("Automatic creation from %s: %zu new tags; tag document %s%s\n", server.c_str(), created,
                path.c_str(), saved == 0 ? " saved" : " NOT saved (see the log)");
    std::fflush(stdout);
    if (run)
        headless.RunUntilStopped();
    else
        gateway.Close();
    return saved == 0 ? 0 : 1;
}

int RunTagListing(bool run) {
    PrepareProcess();
    HeadlessGateway headless;
    headless.Start();
    Gateway& gateway = headless.get();
    // Waits before the text is built, since TagListingText reads the database just once.
    WaitForFirstValues(gateway);
    std::fputs(TagListingText(gateway.Database()).c_str(), stdout);
    std::fflush(stdout);
    if (run)
        headless.RunUntilStopped();
    else
        gateway.Close();
    return 0;
}
