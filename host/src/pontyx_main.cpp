#include "pontyx_main.h"

#include <cstdio>

#include "app_identity.h"
#include "command_line.h"
#include "headless_config.h"
#include "host_message.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "run_module.h"
#include "service_module.h"

namespace {

int RunLegacySwitch(LegacySwitch which) {
    switch (which) {
    case LegacySwitch::UnregServer:
        RemoveRegistryScript();
        UninstallService();
        return 0;
    case LegacySwitch::RegServer:
        // Service removed, script applied, "LocalService" deleted: a desktop registration.
        return RegisterServer(false, false);
    case LegacySwitch::Service:
        return RegisterServer(true, true);
    case LegacySwitch::None:
        break;
    }
    return 0;
}

bool CheckConflictingKit() { return registry::KeyExists(RegistryRoot::LocalMachine, app::kKitUninstallKey); }

// Configuration options; -1 when the process goes on to run the gateway.
int RunConfiguration(const ConfigPlan& plan) {
    ServiceModule().RunsAsService = StartedByServiceManager();
    if (ApplyRegistrySettings(plan) != 0)
        return 1;
    if (plan.ChangesDevice() && ApplyDeviceSettings(plan) != 0)
        return 1;
    if (plan.ShowConfig)
        std::fputs(ConfigurationText().c_str(), stdout);
    if (plan.AutoCreateServer)
        return RunAutoCreation(*plan.AutoCreateServer, plan.AutoCreateMachine, plan.Run);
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
    const auto plan = BuildConfigPlan(parsed.options);
    if (!plan)
        return 1;

    // Configuration alone starts no second gateway, so it skips the check.
    const bool startsGateway = plan->Empty() || plan->Run || plan->AutoCreateServer;
    if (startsGateway && !CheckSingleInstanceOrRaise())
        return plan->Empty() ? 0 : 1;

    ServiceModuleState& module = ServiceModule();
    module = ServiceModuleState{};
    const LegacySwitch which = MatchLegacySwitch(JoinArguments(argc, argv));
    if (which != LegacySwitch::None)
        return RunLegacySwitch(which);

    if (!plan->Empty()) {
        const int result = RunConfiguration(*plan);
        if (result >= 0)
            return result;
        module.RunsAsService = true;
    }

    if (const int32_t error = OpenAppIdKey()) {
        std::fprintf(stderr, "The program is not registered; run it once with -RegServer.\n");
        return error;
    }
    module.ServiceModeInstalled = false;
    module.RunsAsService = false;
    if (LocalServiceValueExists()) {
        if (!StartedByServiceManager()) {
            ShowHostMessage("The BACnet Server is installed as an NT Service and can only be controlled from the "
                            "Control Panel - Services.",
                            app::kCaptionQuestion);
            return 0;
        }
        module.ServiceModeInstalled = true;
        module.RunsAsService = true;
    }
    if (CheckConflictingKit()) {
        ShowHostMessage("Please Uninstall the Halvorn Quenthor. You can do this from the Control Panel under "
                        "Add/Remove Programs",
                        app::kCaptionKit);
        return 0;
    }
    if (module.RunsAsService)
        ServiceMain();
    else
        RunModule();
    return module.ExitCode;
}
