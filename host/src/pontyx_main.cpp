/*
 * Decides from the command line and the registry what this process does, then does it. Options
 * become a plan first; settings, registration switches, automatic creation and tag listing go
 * through RunConfiguration, whose result ends the process unless it is -1. A start without
 * options, or with --run, goes on: it needs the registration key, takes its mode from the
 * LocalService value and ends in ServiceMain or RunModule. ServiceModule() carries the mode
 * between the steps and is set anew on the way, so their order matters.
 */
#include "pontyx_main.h"

#include <cstdio>
#include <string>

#include "app_identity.h"
#include "command_line.h"
#include "headless_config.h"
#include "host_message.h"
#include "log_setup.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "run_module.h"
#include "service_module.h"
#include "settings_validation.h"

namespace {

// What a registration switch found installed before it ran.
struct Registration {
    // These initialisers read the state at construction, so the object must exist before anything
    // is removed.
    bool unit = IsServiceInstalled();
    std::string unitPath = ServiceUnitPath();
    bool serviceStart = LocalServiceValueExists();
};

// Names what was there in the snapshot and is gone now, so a unit that could not be deleted is not
// reported as removed.
void ReportRemoved(const Registration& before, const char* done) {
    std::string removed;
    if (before.unit && !IsServiceInstalled())
        removed += "the service unit " + before.unitPath;
    if (before.serviceStart && !LocalServiceValueExists())
        removed += std::string(removed.empty() ? "" : " and ") + "the service start setting (LocalService)";
    std::printf("%s; %s\n", done, removed.empty() ? "no service was installed" : ("removed " + removed).c_str());
    std::fflush(stdout);
}

int RunLegacySwitch(LegacySwitch which) {
    const Registration before;
    switch (which) {
    case LegacySwitch::UnregServer: {
        // The LocalService value lies in the AppID key deleted here, so the service start setting
        // goes even when the unit cannot be removed and the exit code is 1.
        RemoveRegistryScript();
        const bool removed = UninstallService();
        ReportRemoved(before, "Registration removed");
        return removed ? 0 : 1;
    }
    case LegacySwitch::RegServer: {
        // Service removed, script applied, "LocalService" deleted: a desktop registration.
        const int32_t result = RegisterServer(false, false);
        if (result == 0)
            ReportRemoved(before, "Registered for desktop start");
        return result;
    }
    case LegacySwitch::Service:
        // RunConfiguration has set RunsAsService by now, so RegisterServer returns 0 at once and
        // installs nothing.
        return RegisterServer(true, true);
    case LegacySwitch::None:
        break;
    }
    return 0;
}

// The key alone decides; none of its values is read.
bool CheckConflictingKit() { return registry::KeyExists(RegistryRoot::LocalMachine, app::kKitUninstallKey); }

// The folder of the stack's log must exist for the log to be written.
void CheckStackLogFolder() {
    // A missing logging value counts as 0, which means there is no stack log to check.
    if (!registry::ReadDword(RegistryRoot::LocalMachine, kProgramRegistryKey, "logging").value_or(0))
        return;
    const auto path = registry::ReadString(RegistryRoot::LocalMachine, kProgramRegistryKey, "LogFileName");
    if (!path)
        return;
    if (const std::string missing = MissingFolderOf(*path); !missing.empty())
        LogMessage(LogError, "The BACnet stack log %s cannot be written: the folder %s does not exist (set it with "
                   "--log-file)", path->c_str(), missing.c_str());
}

// Configuration options and a registration switch; -1 when the process goes
// on to run the gateway.
int RunConfiguration(const ConfigPlan& plan, LegacySwitch which) {
    // RegisterServer and UninstallService act on this flag, so it is set before any setting is
    // applied.
    ServiceModule().RunsAsService = StartedByServiceManager();
    if (ApplyRegistrySettings(plan) != 0)
        return 1;
    // Device settings follow the registry settings; a failure in either returns 1 before a switch,
    // a creation or a listing runs.
    if (plan.ChangesDevice() && ApplyDeviceSettings(plan) != 0)
        return 1;
    if (which != LegacySwitch::None) {
        ServiceModule().RunsAsService = true; // as the entry point leaves it for a switch
        if (const int result = RunLegacySwitch(which); result != 0)
            return result;
    }
    if (plan.ShowConfig)
        std::fputs(ConfigurationText().c_str(), stdout);
    // Creation goes before a listing when both are asked for. Both get plan.Run and keep the
    // gateway running themselves, so their result ends the process and never becomes -1.
    if (plan.AutoCreateServer)
        return RunAutoCreation(*plan.AutoCreateServer, plan.AutoCreateMachine, plan.Run);
    if (plan.ListTags)
        return RunTagListing(plan.Run);
    return plan.Run ? -1 : 0;
}

} // namespace

int PontyxMain(int argc, char** argv) {
    const ParsedOptions parsed = ParseConfigOptions(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    // A damaged registry file is reported from its first read on.
    SendLogErrorsToStandardError();
    // CurrentUnitSettings asks this source when a unit is written, so it is set before any option
    // can install or refresh one. Without it the unit would be built from a default DatalinkNeeds
    // instead of the ports.
    SetDatalinkNeedsSource(PortDatalinkNeeds);
    const auto plan = BuildConfigPlan(parsed.options);
    if (!plan)
        return 1;
    const LegacySwitch which = parsed.legacySwitch;
    if (which != LegacySwitch::None && (plan->Run || plan->AutoCreateServer || plan->ListTags)) {
        std::fprintf(stderr, "A registration switch ends the program; it cannot be combined with --run, "
                             "--auto-create or --list-tags\n");
        return 2;
    }

    // Configuration alone starts no second gateway, so it skips the check.
    const bool startsGateway =
        which == LegacySwitch::None && (plan->Empty() || plan->Run || plan->AutoCreateServer || plan->ListTags);
    // A plain second start has done its work once the running instance was asked to come forward,
    // hence 0. With options the requested work was not done, hence 1.
    if (startsGateway && !CheckSingleInstanceOrRaise())
        return plan->Empty() ? 0 : 1;
    if (startsGateway)
        StartLogging(); // before the first registry read, so that its problems reach the log file

    ServiceModuleState& module = ServiceModule();
    module = ServiceModuleState{};
    if (!plan->Empty() || which != LegacySwitch::None) {
        const int result = RunConfiguration(*plan, which);
        if (result >= 0)
            return result;
        module.RunsAsService = true;
    }

    // Without the AppID key there is no registration to take the mode from; the registry's error
    // code becomes the exit code.
    if (const int32_t error = OpenAppIdKey()) {
        std::fprintf(stderr, "The program is not registered; run it once with -RegServer.\n");
        return error;
    }
    module.ServiceModeInstalled = false;
    module.RunsAsService = false;
    // LocalService decides the mode. With it the process must have been started by the service
    // manager, and a start by hand ends with 1; without it the run counts as a desktop start, even
    // under a service manager.
    if (LocalServiceValueExists()) {
        if (!StartedByServiceManager()) {
            ShowHostMessage("The BACnet Server is installed as an NT Service and can only be controlled from the "
                            "Control Panel - Services.",
                            app::kCaptionQuestion,
                            std::string("The BACnet Server is installed as a service and can only be controlled with "
                                        "systemctl (systemctl start ") +
                                app::kUnitFileName + ", systemctl stop " + app::kUnitFileName +
                                "); --operate-as-service off returns it to the desktop start.");
            return 1;
        }
        module.ServiceModeInstalled = true;
        module.RunsAsService = true;
    }
    if (CheckConflictingKit()) {
        ShowHostMessage("Please Uninstall the Halvorn Quenthor. You can do this from the Control Panel under "
                        "Add/Remove Programs",
                        app::kCaptionKit,
                        std::string("Please Uninstall the Halvorn Quenthor: it is registered in machine.reg of the "
                                    "program directory under HKEY_LOCAL_MACHINE\\") +
                            app::kKitUninstallKey + "; remove the kit (or that key) and start again.");
        return 1;
    }
    // Every path to this point has startsGateway set and so has called StartLogging, which lets
    // the message reach the configured log. The start goes on either way.
    CheckStackLogFolder();
    if (module.RunsAsService)
        ServiceMain();
    else
        RunModule();
    return module.ExitCode;
}
