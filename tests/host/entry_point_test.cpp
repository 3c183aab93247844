// The entry point's checks before any gateway starts: registration,
// a service-mode installation started from the desktop, the conflicting kit.
#include <gtest/gtest.h>

#include <optional>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_identity.h"
#include "../engine/temp_home.h"
#include "platform/com_ports.h"
#include "platform/registry.h"
#include "pontyx_main.h"
#include "service_module.h"

namespace {

// Gives a test its own temporary home, with the service unit folder set to a subfolder of it.
// Tests that install the service therefore write their unit file there, and it goes away with the
// home. NOTIFY_SOCKET is cleared at both ends, because a value left from the shell or an earlier
// case would make a desktop start look like a start by the service manager.
class EntryPoint : public ::testing::Test {
protected:
    void SetUp() override {
        temp.emplace();
        home = temp->path();
        unsetenv("NOTIFY_SOCKET");
        std::filesystem::create_directory(home + "/units");
        registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, app::kUnitDirectoryValue,
                              home + "/units");
        // An account found on any Linux machine, so installing the unit does not fail on an
        // unknown user. PortChangeRewritesTheInstalledUnit swaps in a missing one to force that
        // failure.
        registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, app::kServiceUserValue, "root");
    }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        temp.reset();
    }
    // Wraps the two-argument form with a capture of standard output. Both strings are replaced on
    // each call, so a later check sees the text of the latest call alone.
    int Main(std::vector<std::string> args, std::string& errors, std::string& output) {
        testing::internal::CaptureStdout();
        const int rc = Main(std::move(args), errors);
        output = testing::internal::GetCapturedStdout();
        return rc;
    }
    // Runs the entry point in this process, with the program name put in front as the shell would
    // do. args is a copy, so its strings can be handed out as writable pointers. Standard output
    // is left alone here, which is why the form above can capture it around this call.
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
    // The device on a free loopback port, the program registered.
    void ConfigureLoopbackDevice(int port) {
        // An ASSERT needs a void function and leaves only this helper. The calling test goes on
        // after a failure here.
        std::string errors, output;
        ASSERT_EQ(Main({"--port", "TYPE=BACNETIP;NETWORK=1;UDPPORT=" + std::to_string(port) + ";IPADDRESS=127.0.0.1;",
                        "-RegServer"},
                       errors, output),
                  0)
            << errors;
    }
    // The key whose LocalService value marks a service-mode installation. The tests write that
    // value by hand to fake one.
    static std::string AppIdKey() { return std::string(app::kAppIdKey) + "\\" + app::kAppIdText; }

    std::optional<TempHome> temp;
    std::string home;
};

TEST_F(EntryPoint, ChecksBeforeTheStartEndTheProcess) {
    // On the console the texts say what to do on this system; a refused start is a failure.
    const std::string serviceText = "Halvorn OPC Client: The BACnet Server is installed as a service and can only be "
                                    "controlled with systemctl (systemctl start bacnet-opc-client.service";
    const std::string kitText = "Halvorn BACnet OPC Client: Please Uninstall the Halvorn Quenthor: it is registered "
                                "in machine.reg";
    struct Case {
        const char* name;
        // What is set up before the start: registered applies the registry script, localService
        // and kit write the matching registry values, and serviceManager sets NOTIFY_SOCKET.
        bool registered, localService, kit, serviceManager;
        int rc;
        std::string output;
    };
    // The last row combines the conditions and still expects the kit text, so the kit check
    // applies to service starts too. In the second row LocalService is present without a service
    // manager, which is what makes it a desktop start.
    const Case cases[] = {
        {"never registered", false, false, false, false, registry::kFileNotFound, "not registered"},
        {"service mode started from the desktop", true, true, false, false, 1, serviceText},
        {"kit installed", true, false, true, false, 1, kitText},
        {"kit installed, started as a service", true, true, true, true, 1, kitText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest sets the fixture up once for the whole test, so the loop renews it by hand.
        // Without this the registration of the second case would leak into the third, and its
        // LocalService value would bring up the service text instead of the kit text.
        TearDown();
        SetUp();
        if (c.registered)
            ApplyRegistryScript();
        if (c.localService)
            registry::WriteString(RegistryRoot::ClassesRoot, AppIdKey(), "LocalService", "Pontyx");
        if (c.kit)
            registry::WriteString(RegistryRoot::LocalMachine, app::kKitUninstallKey, "DisplayName", "kit");
        // Nothing in this test listens on that path. The check has to end the process before a
        // notice matters.
        if (c.serviceManager)
            setenv("NOTIFY_SOCKET", (home + "/notify").c_str(), 1);
        std::string errors;
        EXPECT_EQ(Main({}, errors), c.rc);
        EXPECT_NE(errors.find(c.output), std::string::npos) << errors;
        // On the console the advice names systemctl or machine.reg, so wording that sends the user
        // to the Control Panel must not come through.
        EXPECT_EQ(errors.find("Control Panel"), std::string::npos) << errors;
    }
}

TEST_F(EntryPoint, RegServerInAnyCaseMakesADesktopRegistration) {
    for (const char* sw : {"-regserver", "/RegServer", "-REGSERVER"}) {
        SCOPED_TRACE(sw);
        // Written again in each round, because the registration under test removes it. Without it
        // the LocalServiceValueExists check would pass from the second round on whatever the
        // switch did.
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
    // The last round of the loop left the key in place, so its absence here is the work of
    // -UnregServer.
    EXPECT_FALSE(registry::KeyExists(RegistryRoot::ClassesRoot, AppIdKey()));
}

TEST_F(EntryPoint, CommandLineOutcomes) {
    // The cases share one registered home, so whatever a successful case stores is still there for
    // the next. A new case must not rely on untouched defaults.
    ApplyRegistryScript();
    const struct {
        std::vector<std::string> args;
        int rc;
        std::string errors, output;
    } cases[] = {
        {{"stray"}, 2, "Unexpected word on the command line: stray", ""},
        {{"--refresh-rate", "1000", "later"}, 2, "later", ""},
        {{"--show-config", "-RegServer"}, 0, "", "Registered for desktop start; no service was installed"},
        {{"--show-config", "-RegServer"}, 0, "", "Mapping rules\n"},
        {{"--deadband", "abc"}, 1, "Halvorn OPC Client: The Deadband is invalid.  Please select a number between 0 and 1000.", ""},
        {{"--log-file", "/nonexistent-folder/baclog.txt"}, 1, "The folder /nonexistent-folder of the log file does not exist", ""},
        {{"--opcua-security-mode", "Encrypt"}, 1, "None, Sign or SignAndEncrypt", ""},
        {{"--opcua-server-setting", "security-mode=Sign"}, 1, "takes SERVER:KEY=VALUE", ""},
        {{"--opcua-server-setting", "Plant:colour=red"}, 1, "unknown key colour", ""},
        {{"--opcua-server-setting", "opc.tcp://h:4840:security-mode=Encrypt"}, 1, "None, Sign or SignAndEncrypt", ""},
        {{"--opcua-server-setting", "Plant:allow-clear-text-password=maybe"}, 1, "takes on or off", ""},
        {{"--opcua-server-setting", "Plant:password-file=/nonexistent/pw"}, 1, "cannot be read", ""},
        {{"--opcua-trust-on-first-use", "yes"}, 1, "takes on or off", ""},
        {{"--list-tags", "-RegServer"}, 2, "cannot be combined", ""},
        {{"--com-port", "17=/dev/ttyUSB0"}, 1, "The serial port number is invalid.", ""},
        {{"--com-port", "1=ttyUSB0"}, 1, "must be an absolute path (ttyUSB0)", ""},
        {{"--com-port", "/dev/ttyUSB0"}, 1, "--com-port takes N=DEVICE", ""},
        {{"--selection-remote", "yes"}, 1, "--selection-remote takes on or off", ""},
    };
    for (const auto& c : cases) {
        // The trace gives the first word only, so cases that begin with the same option are told
        // apart by the printed error text.
        SCOPED_TRACE(c.args.front());
        std::string errors, output;
        EXPECT_EQ(Main(c.args, errors, output), c.rc) << errors;
        EXPECT_NE(errors.find(c.errors), std::string::npos) << errors;
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
}

TEST_F(EntryPoint, RegServerSaysWhatItRemoved) {
    ServiceModule().RunsAsService = false;
    // Installs the service in the temporary unit folder, so that the switch below has a unit and a
    // LocalService value to remove. The ASSERT after it keeps the test from passing on an
    // installation that never happened.
    ASSERT_EQ(RegisterServer(false, true), 0);
    ASSERT_TRUE(IsServiceInstalled());
    std::string errors, output;
    EXPECT_EQ(Main({"-RegServer"}, errors, output), 0) << errors;
    // The unit is gone by now, so ServiceUnitPath has to give the path without needing the file.
    EXPECT_NE(output.find("removed the service unit " + ServiceUnitPath() +
                          " and the service start setting (LocalService)"),
              std::string::npos)
        << output;
    EXPECT_FALSE(IsServiceInstalled());
}

TEST_F(EntryPoint, EverySettingHasItsOption) {
    // The password file must really exist: CommandLineOutcomes shows that an unreadable one is
    // refused.
    const std::string pki = home + "/pki", password = home + "/password";
    std::filesystem::create_directory(pki);
    std::ofstream(password) << "secret\n";
    std::string errors, output;
    // One call sets many options and shows the result, so --show-config has to come after the
    // settings are applied. The odd spellings are deliberate: signandencrypt must be stored as
    // SignAndEncrypt, and ON must count as on.
    ASSERT_EQ(Main({"--opcua-security-mode", "signandencrypt", "--opcua-pki-folder", pki, "--opcua-user", "operator",
                    "--opcua-password-file", password, "--objects-file", home + "/objects.dat", "--device-file",
                    home + "/device.cfg", "--device-instance", "77", "--selection-machine", "PLANT7",
                    "--selection-server", "Halvorn.Simulation.1", "--selection-remote", "on", "--selection-force",
                    "ON", "--com-port", "2=/dev/ttyUSB0", "--device-password", "s3cr3t", "--show-config"},
                   errors, output),
              0)
        << errors;
    // An absent value reads as (none), which makes a missing setting plain in the failure message.
    const auto text = [](const char* name) {
        return registry::ReadString(RegistryRoot::LocalMachine, kProgramRegistryKey, name).value_or("(none)");
    };
    // Returns an optional, so an absent value fails the comparison and is not mistaken for 0.
    const auto number = [](const char* name) {
        return registry::ReadDword(RegistryRoot::LocalMachine, kProgramRegistryKey, name);
    };
    EXPECT_EQ(text("OpcUaSecurityMode"), "SignAndEncrypt");
    EXPECT_EQ(text("OpcUaPkiFolder"), pki);
    EXPECT_EQ(text("OpcUaUserName"), "operator");
    EXPECT_EQ(text("OpcUaPasswordFile"), password);
    EXPECT_EQ(text("ObjectsFileName"), home + "/objects.dat");
    // The server selection as its dialog stores it, the serial device as the port list finds it.
    EXPECT_EQ(text("MachineName"), "PLANT7");
    EXPECT_EQ(text("ServerName"), "Halvorn.Simulation.1");
    EXPECT_EQ(number("Remote"), 1u);
    EXPECT_EQ(number("Force"), 1u);
    // Only port 2 was given a device. Port 1 has to keep its default and still appear in the list.
    EXPECT_EQ(ComPortDevice(2), "/dev/ttyUSB0");
    EXPECT_EQ(ComPortDevice(1), "/dev/ttyS0");
    // --show-config shows each of them, and no secret.
    for (const std::string& line :
         {"  device file " + home + "/device.cfg\n", "  objects file " + home + "/objects.dat\n",
          std::string("  security mode SignAndEncrypt\n"), "  certificate folder " + pki + "\n",
          std::string("  user operator\n"), "  password file " + password + "\n",
          std::string("  machine PLANT7\n"), std::string("  server Halvorn.Simulation.1\n"),
          std::string("  remote on, force OPC 1.0a on\n"), std::string("  2 /dev/ttyUSB0\n"),
          std::string("  1 /dev/ttyS0\n"), std::string("Service user root\n")})
        EXPECT_NE(output.find(line), std::string::npos) << line << output;
    // Two separate leaks are checked: the device password typed as an option, and below it the
    // content of the password file. The path of that file may be shown, so neither the path nor a
    // label may contain the word searched for.
    EXPECT_EQ(output.find("s3cr3t"), std::string::npos) << output;
    EXPECT_EQ(output.find("secret"), std::string::npos) << output;
    // Every option is in --help.
    EXPECT_EQ(Main({"--help"}, errors, output), 0);
    for (const char* option : {"--selection-machine NAME", "--selection-server NAME", "--selection-remote on|off",
                               "--selection-force on|off", "--com-port N=DEVICE"})
        EXPECT_NE(output.find(option), std::string::npos) << option;
    // The device file named before the device settings is the one written; the
    // start defaults follow it.
    EXPECT_TRUE(std::filesystem::exists(home + "/device.cfg"));
    // The instance number goes to the device file and is mirrored in the registry, and the two
    // have to agree.
    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, kProgramRegistryKey, "DeviceID"), 77u);
}

TEST_F(EntryPoint, OpcUaServersHaveTheirOwnSettingsShownWithoutPasswords) {
    const std::string password = home + "/plant-password";
    std::ofstream(password) << "hunter2\n";
    // An IPv6 address with a port and a path is the hard case for SERVER:KEY=VALUE, because the
    // name itself is full of colons. In this URL followed by :user=engineer, only the last colon
    // separates the key.
    const std::string url = "opc.tcp://[::1]:4841/plant";
    std::string errors, output;
    // Four settings for one server and one for another in a single call: they must add up under
    // the server's own key and not replace each other. Plant B also shows that a plain name with a
    // space is accepted.
    ASSERT_EQ(Main({"--opcua-trust-on-first-use", "on", "--opcua-server-setting", url + ":security-mode=sign",
                    "--opcua-server-setting", url + ":user=engineer", "--opcua-server-setting",
                    url + ":password-file=" + password, "--opcua-server-setting",
                    url + ":allow-clear-text-password=on", "--opcua-server-setting", "Plant B:user=viewer"},
                   errors, output),
              0)
        << errors;
    // KeyNameFor turns the server name into the name of its subkey. Using the program's own
    // function keeps the test free of how that name is formed.
    const std::string key = std::string(kProgramRegistryKey) + "OpcUaServers\\" + registry::KeyNameFor(url);
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, key, "OpcUaSecurityMode"), "Sign");
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, key, "OpcUaUserName"), "engineer");
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, key, "OpcUaPasswordFile"), password);
    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, key, "OpcUaAllowClearTextPassword"), 1u);
    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, kProgramRegistryKey, "OpcUaTrustOnFirstUse"), 1u);

    // A second start without settings, so what it prints must come from the registry and not from
    // the options just parsed.
    ASSERT_EQ(Main({"--show-config"}, errors, output), 0) << errors;
    EXPECT_NE(output.find("  trust on first use on\n"), std::string::npos) << output;
    EXPECT_NE(output.find("  server " + url + ": security mode Sign, user engineer, password file " + password +
                          ", clear-text password allowed\n"),
              std::string::npos)
        << output;
    // Plant B has a user and nothing else, so its line must not list settings it takes from the
    // global ones.
    EXPECT_NE(output.find("  server Plant B: user viewer\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("hunter2"), std::string::npos) << output;

    // An empty value gives the server the global setting back.
    ASSERT_EQ(Main({"--opcua-server-setting", url + ":security-mode="}, errors, output), 0) << errors;
    // Checks that the value is gone, not merely blank, while the user name next to it stays.
    EXPECT_FALSE(registry::ValueExists(RegistryRoot::LocalMachine, key, "OpcUaSecurityMode"));
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, key, "OpcUaUserName"), "engineer");
}

TEST_F(EntryPoint, AutomaticCreationThatCannotConnectFails) {
    ConfigureLoopbackDevice(47812); // whether the device starts does not matter here
    std::string errors, output;
    // The failed connection has to reach the caller as exit code 1, with a message that gives the
    // real cause and not a memory error.
    EXPECT_EQ(Main({"--auto-create", "Halvorn.NoSuchServer.1"}, errors, output), 1) << output;
    EXPECT_NE(errors.find("could not be connected"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Out Of memory"), std::string::npos) << errors;
}

// Ports added after the service was installed: the unit gets the sandbox they
// need, and the user is told to reload systemd.
TEST_F(EntryPoint, PortChangeRewritesTheInstalledUnit) {
    std::string errors, output;
    // Writes the first unit. No serial port is configured yet, so it can keep PrivateDevices=yes,
    // with which systemd hides physical devices from the service.
    ASSERT_EQ(Main({"--operate-as-service", "on"}, errors, output), 0) << errors;
    const std::string unitPath = ServiceUnitPath();
    // Reads the file again on each call, so a check sees what is on disk at that moment.
    const auto unit = [&unitPath] { return ReadWholeFile(unitPath); };
    ASSERT_NE(unit().find("PrivateDevices=yes\n"), std::string::npos) << unit();
    // Serial ports that exist on any machine.
    ASSERT_EQ(Main({"--com-port", "1=/dev/null", "--com-port", "2=/dev/null"}, errors, output), 0) << errors;

    ASSERT_EQ(Main({"--port", "TYPE=BACNETMSTP;NETWORK=3;PORT=1;"}, errors, output), 0) << errors;
    EXPECT_NE(errors.find("Rewrote the service unit " + unitPath +
                          " for the new ports; apply it with: systemctl daemon-reload && systemctl restart "
                          "bacnet-opc-client.service"),
              std::string::npos)
        << errors;
    // Kept as the reference for the failed rewrite further down. The MS/TP port on serial port 1
    // needs a device, so PrivateDevices has to go and access to the ttyS devices is granted
    // instead.
    const std::string serial = unit();
    EXPECT_NE(serial.find("DeviceAllow=char-ttyS rw\n"), std::string::npos) << serial;
    EXPECT_EQ(serial.find("PrivateDevices=yes"), std::string::npos) << serial;

    // Ports that need the same sandbox leave the unit alone, silently.
    ASSERT_EQ(Main({"--port", "TYPE=BACNETMSTP;NETWORK=4;PORT=2;"}, errors, output), 0) << errors;
    // errors holds the text of the last call only, so the notice from the first port change cannot
    // disturb this check.
    EXPECT_EQ(errors.find("service unit"), std::string::npos) << errors;

    // A unit that cannot be rewritten is an error; the old one stays.
    registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, app::kServiceUserValue, "no-such-user");
    // Without ports the serial access is no longer needed, so a rewrite is due, and the unknown
    // user makes it fail.
    EXPECT_EQ(Main({"--clear-ports"}, errors, output), 1);
    EXPECT_NE(errors.find("The service unit " + unitPath + " could not be rewritten for the new ports"),
              std::string::npos)
        << errors;
    // The text must match the earlier copy exactly, so a failed rewrite may not leave a cut or
    // half-written unit behind.
    EXPECT_EQ(unit(), serial);

    // Without the service nothing is written.
    registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, app::kServiceUserValue, "root");
    // The valid user is put back first, so that the failure forced above plays no part in what
    // follows.
    ASSERT_EQ(Main({"--operate-as-service", "off"}, errors, output), 0) << errors;
    ASSERT_EQ(Main({"--port", "TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;"}, errors, output), 0) << errors;
    // The port change after the removal must not bring the unit file back.
    EXPECT_FALSE(std::filesystem::exists(unitPath));
}

} // namespace
