// The entry point's checks before any gateway starts: registration,
// a service-mode installation started from the desktop, the conflicting kit.
#include <gtest/gtest.h>

#include <optional>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_identity.h"
#include "../engine/temp_home.h"
#include "platform/registry.h"
#include "pontyx_main.h"
#include "service_module.h"

namespace {

class EntryPoint : public ::testing::Test {
protected:
    void SetUp() override {
        temp.emplace();
        home = temp->path();
        unsetenv("NOTIFY_SOCKET");
        std::filesystem::create_directory(home + "/units");
        registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, app::kUnitDirectoryValue,
                              home + "/units");
    }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        temp.reset();
    }
    int Main(std::vector<std::string> args, std::string& errors) {
        args.insert(args.begin(), "pontyx");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        const int rc = PontyxMain(static_cast<int>(args.size()), argv.data());
        errors = testing::internal::GetCapturedStderr();
        return rc;
    }
    static std::string AppIdKey() { return std::string(app::kAppIdKey) + "\\" + app::kAppIdText; }

    std::optional<TempHome> temp;
    std::string home;
};

TEST_F(EntryPoint, ChecksBeforeTheStartEndTheProcess) {
    const std::string serviceText = "Halvorn OPC Client: The BACnet Server is installed as an NT Service and can only "
                                    "be controlled from the Control Panel - Services.\n";
    const std::string kitText = "Halvorn BACnet OPC Client: Please Uninstall the Halvorn Quenthor. You can do this "
                                "from the Control Panel under Add/Remove Programs\n";
    struct Case {
        const char* name;
        bool registered, localService, kit, serviceManager;
        int rc;
        std::string output;
    };
    const Case cases[] = {
        {"never registered", false, false, false, false, registry::kFileNotFound, "not registered"},
        {"service mode started from the desktop", true, true, false, false, 0, serviceText},
        {"kit installed", true, false, true, false, 0, kitText},
        {"kit installed, started as a service", true, true, true, true, 0, kitText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.registered)
            ApplyRegistryScript();
        if (c.localService)
            registry::WriteString(RegistryRoot::ClassesRoot, AppIdKey(), "LocalService", "Pontyx");
        if (c.kit)
            registry::WriteString(RegistryRoot::LocalMachine, app::kKitUninstallKey, "DisplayName", "kit");
        if (c.serviceManager)
            setenv("NOTIFY_SOCKET", (home + "/notify").c_str(), 1);
        std::string errors;
        EXPECT_EQ(Main({}, errors), c.rc);
        EXPECT_NE(errors.find(c.output), std::string::npos) << errors;
    }
}

TEST_F(EntryPoint, RegServerInAnyCaseMakesADesktopRegistration) {
    for (const char* sw : {"-regserver", "/RegServer", "-REGSERVER"}) {
        SCOPED_TRACE(sw);
        registry::WriteString(RegistryRoot::ClassesRoot, AppIdKey(), "LocalService", "Pontyx");
        std::string errors;
        EXPECT_EQ(Main({sw}, errors), 0) << errors;
        EXPECT_TRUE(registry::KeyExists(RegistryRoot::ClassesRoot, AppIdKey()));
        EXPECT_FALSE(LocalServiceValueExists());
        EXPECT_EQ(registry::ReadString(RegistryRoot::ClassesRoot, app::kExeKey, "AppID").value_or(""),
                  app::kAppIdText);
    }
    std::string errors;
    EXPECT_EQ(Main({"-UnregServer"}, errors), 0) << errors;
    EXPECT_FALSE(registry::KeyExists(RegistryRoot::ClassesRoot, AppIdKey()));
}

} // namespace
