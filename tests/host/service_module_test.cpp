/*
 * Checks how the program installs itself as a systemd service, what it reports to the service
 * manager, and how a second instance finds the first. The fixture gives each of its tests a
 * temporary home and a unit directory inside it, and points the program there through registry
 * values. The tests then call the program's functions and look at the files, registry values,
 * datagrams and socket that result. The unit text is also checked on its own, from settings built
 * by hand, without the fixture. Service state and environment variables are shared by the process,
 * so they are put back between tests.
 */
#include <gtest/gtest.h>

#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app_identity.h"
#include "../engine/temp_home.h"
#include "platform/registry.h"
#include "service_module.h"
#include "notify_socket.h"
#include "single_instance.h"

namespace {

// The home is created first because the unit directory lies in it, and both registry values have
// to be in place before a test installs anything.
class HostHome : public ::testing::Test {
protected:
    void SetUp() override {
        temp.emplace();
        home = temp->path();
        unitDir = home + "/units";
        std::filesystem::create_directory(unitDir);
        registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, app::kUnitDirectoryValue, unitDir);
        // The state behind ServiceModule() outlives a single test, so it starts from its defaults
        // here and no earlier test's RunsAsService carries over.
        ServiceModule() = ServiceModuleState{};
        ServiceModule().RunsAsService = false;
        // The tests run as root; the unit names an account that exists.
        registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, app::kServiceUserValue, "root");
    }
    void TearDown() override {
        temp.reset();
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string AppIdKey() const { return std::string("AppID\\") + app::kAppIdText; }

    // Optional, so that the home is created in SetUp and given up in TearDown rather than with the
    // fixture object.
    std::optional<TempHome> temp;
    std::string home, unitDir;
};

TEST_F(HostHome, RegisterAsServiceAndBack) {
    EXPECT_NE(OpenAppIdKey(), 0); // never registered
    // The second argument chooses the direction: true installs the service, false further down
    // removes it again. Both return 0 on success.
    ASSERT_EQ(RegisterServer(false, true), 0);
    EXPECT_EQ(OpenAppIdKey(), 0);
    EXPECT_EQ(registry::ReadString(RegistryRoot::ClassesRoot, AppIdKey(), "LocalService"), "Pontyx");
    EXPECT_EQ(registry::ReadString(RegistryRoot::ClassesRoot, AppIdKey(), "ServiceParameters"), "-Service");
    EXPECT_EQ(registry::ReadString(RegistryRoot::ClassesRoot, app::kExeKey, "AppID"), app::kAppIdText);
    ASSERT_TRUE(IsServiceInstalled());

    const std::string unit = Read(unitDir + "/bacnet-opc-client.service");
    for (const char* line : {"Description=BACnet OPC Client\n", "Type=notify\n", "Restart=on-failure\n",
                             "After=network-online.target\n", "WantedBy=multi-user.target\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    EXPECT_NE(unit.find("Environment=\"PONTYX_HOME=" + home + "\""), std::string::npos);
    struct stat st {};
    // lstat looks at the link itself, not at its target. After the removal it would therefore
    // still find a link left dangling, which stat would report as missing.
    EXPECT_EQ(lstat((unitDir + "/multi-user.target.wants/bacnet-opc-client.service").c_str(), &st), 0);

    // A running service is not reinstalled.
    ServiceModule().RunsAsService = true;
    // The call still counts as a success, so a caller cannot tell from the 0 that the installation
    // was skipped.
    EXPECT_EQ(RegisterServer(false, true), 0);
    ServiceModule().RunsAsService = false;

    ASSERT_EQ(RegisterServer(false, false), 0);
    EXPECT_FALSE(IsServiceInstalled());
    EXPECT_FALSE(LocalServiceValueExists());
    EXPECT_NE(lstat((unitDir + "/multi-user.target.wants/bacnet-opc-client.service").c_str(), &st), 0);
}

TEST_F(HostHome, UnusableUnitDirectoryFails) {
    // Replaces the usable directory that SetUp stored.
    registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, app::kUnitDirectoryValue,
                          home + "/missing");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(InstallService());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(home + "/missing does not exist"), std::string::npos) << errors;
    // The message has to name the directory as the cause instead of the general service manager
    // failure.
    EXPECT_EQ(errors.find("Couldn't open service manager"), std::string::npos) << errors;
    EXPECT_FALSE(IsServiceInstalled());
    EXPECT_TRUE(UninstallService()); // nothing installed: nothing to do
}

TEST_F(HostHome, ReadinessAndStoppingReachTheServiceManager) {
    const std::string path = home + "/notify";
    const NotifySocket manager(path);
    ASSERT_TRUE(manager.Bound());
    // Set only after the socket is bound, so the first report already has a receiver. The
    // assertion that can end the test early stands before this line, so the variable is not left
    // behind by it.
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    EXPECT_TRUE(StartedByServiceManager());
    const auto received = [&manager] { return manager.Received(); };
    ServiceModule().RunsAsService = false;
    // NOTIFY_SOCKET is set here too, so it is RunsAsService alone that keeps this report back.
    SetServiceState(ServiceState::Running);
    EXPECT_EQ(received(), ""); // a desktop run reports nothing
    ServiceModule().RunsAsService = true;
    SetServiceState(ServiceState::Running);
    EXPECT_NE(received().find("READY=1"), std::string::npos);
    SetServiceState(ServiceState::StopPending);
    EXPECT_NE(received().find("STOPPING=1"), std::string::npos);
    unsetenv("NOTIFY_SOCKET");
}

// An empty home stays empty in the second field while the third becomes /opt/pontyx. That is how a
// unit without a PONTYX_HOME line is requested.
ServiceUnitSettings Unit(const std::string& exe, const std::string& home, DatalinkNeeds needs = {}) {
    return ServiceUnitSettings{exe, home, home.empty() ? "/opt/pontyx" : home, "pontyx", needs};
}

TEST(ServiceUnit, QuotesThePaths) {
    // systemd reads % in a unit file as the start of a specifier, so a literal one is doubled:
    // /var/lib/100% becomes /var/lib/100%%. The space in the program path needs the quotes around
    // ExecStart.
    const std::string text = ServiceUnitText(Unit("/opt/my dir/pontyx", "/var/lib/100%"));
    EXPECT_NE(text.find("ExecStart=\"/opt/my dir/pontyx\"\n"), std::string::npos);
    EXPECT_NE(text.find("Environment=\"PONTYX_HOME=/var/lib/100%%\"\n"), std::string::npos);
    EXPECT_NE(text.find("WorkingDirectory=/var/lib/100%%\n"), std::string::npos);
    EXPECT_EQ(ServiceUnitText(Unit("/p", "")).find("PONTYX_HOME"), std::string::npos);
}

TEST(ServiceUnit, SandboxGrantsWhatThePortsNeedOnly) {
    // The first flag asks for raw network access, the second for serial ports. The newline inside
    // the texts matters: "CapabilityBoundingSet=\n" matches only an empty set, not one that lists
    // a capability.
    const struct {
        DatalinkNeeds needs;
        std::vector<std::string> present, absent;
    } cases[] = {
        {{}, {"CapabilityBoundingSet=\n", "PrivateDevices=yes\n", "PrivateUsers=yes\n"},
         {"CAP_NET_RAW", "AF_PACKET", "DeviceAllow"}},
        {{true, false}, {"CapabilityBoundingSet=CAP_NET_RAW\n", "AmbientCapabilities=CAP_NET_RAW\n", " AF_PACKET\n"},
         {"PrivateUsers=yes", "DeviceAllow"}},
        {{false, true}, {"DeviceAllow=char-ttyS rw\n", "SupplementaryGroups=dialout\n", "CapabilityBoundingSet=\n"},
         {"PrivateDevices=yes", "CAP_NET_RAW"}},
    };
    for (const auto& c : cases) {
        const std::string text = ServiceUnitText(Unit("/opt/pontyx/pontyx", "/opt/pontyx", c.needs));
        // These lines must appear whatever the ports need. The leading "-" lets systemd pass over
        // a library that is not there instead of failing the start.
        for (const char* line : {"User=pontyx\n", "ProtectSystem=strict\n", "ReadWritePaths=\"/opt/pontyx\"\n",
                                 "ReadOnlyPaths=\"/opt/pontyx/pontyx\" \"-/opt/pontyx/libkelvane.so\" \"-/opt/pontyx/libstavik.so\" "
                                 "\"-/opt/pontyx/libwtclient.so\"\n",
                                 "NoNewPrivileges=yes\n", "PrivateTmp=yes\n", "WorkingDirectory=/opt/pontyx\n"})
            EXPECT_NE(text.find(line), std::string::npos) << line;
        for (const auto& line : c.present)
            EXPECT_NE(text.find(line), std::string::npos) << line;
        for (const auto& line : c.absent)
            EXPECT_EQ(text.find(line), std::string::npos) << line;
    }
}

TEST_F(HostHome, SecondInstanceIsAskedToRaiseTheFirst) {
    EXPECT_TRUE(CheckSingleInstance());
    std::atomic<int> raised{0};
    {
        // The server lives only in this block, so the check after it finds no instance and
        // succeeds again.
        InstanceServer server([&] { raised.fetch_add(1); });
        ASSERT_TRUE(server.Listen());
        InstanceServer second(nullptr);
        EXPECT_FALSE(second.Listen()); // a live socket is never taken over
        EXPECT_FALSE(CheckSingleInstance());
        // The request is handled apart from the call that made it, so the test polls for up to 200
        // times 5 ms, one second, and stops at the first raise.
        for (int i = 0; i < 200 && raised.load() == 0; ++i)
            usleep(5000);
        EXPECT_EQ(raised.load(), 1);
    }
    EXPECT_TRUE(CheckSingleInstance());

    // A socket file left by a killed run is replaced.
    std::ofstream(InstanceSocketPath()) << "";
    // The file left behind has no listener, unlike the live socket above, so Listen may replace
    // it.
    InstanceServer again(nullptr);
    EXPECT_TRUE(again.Listen());
}

} // namespace
