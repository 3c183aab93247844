/*
 * Checks how command-line settings are validated and stored. BuildConfigPlan turns a list of
 * options into a plan or refuses the list as a whole, and nothing is written until a plan is
 * applied. ApplyRegistrySettings then stores the program settings, while ApplyDeviceSettings puts
 * the device fields and ports into the device file. The tests read both places back through the
 * registry functions, the mapping rule loader and the BACnet server's own file loader.
 */
#include <gtest/gtest.h>

#include <optional>

#include <cstdlib>
#include <filesystem>

#include "bacnet/bacnet_server.h"
#include "headless_config.h"
#include "../engine/temp_home.h"
#include "platform/registry.h"

namespace {

// A new temporary home for each test, so a value found in the registry was put there by the test
// itself. The check for an absent RefreshRate relies on this.
class ConfigHome : public ::testing::Test {
protected:
    void SetUp() override {
        temp.emplace();
        home = temp->path();
    }
    void TearDown() override {
        temp.reset();
    }
    // Empty when the value does not exist, which lets a test tell never written from a stored 0.
    static std::optional<uint32_t> Dword(const char* name) {
        return registry::ReadDword(RegistryRoot::LocalMachine, kProgramRegistryKey, name);
    }
    std::optional<TempHome> temp;
    std::string home;
};

TEST_F(ConfigHome, InvalidValuesAreRefusedBeforeAnythingIsWritten) {
    // Several values sit one step outside a limit: a device instance must fit in 22 bits, so
    // 4194303 is the highest and 4194304 is refused, and 60001 is one above the highest refresh
    // rate. The first row puts a good refresh rate before the bad instance, to show that one bad
    // option stops the good one too.
    const std::vector<std::vector<ConfigOption>> refused = {
        {{"refresh-rate", "1000"}, {"device-instance", "4194304"}},
        {{"apdu-retries", "6"}},
        {{"apdu-timeout", "299"}},
        {{"refresh-rate", "60001"}},
        {{"deadband", ".0"}},
        {{"deadband", "1000.5"}},
        {{"device-name", std::string(101, 'x')}},
        {{"port", "NETWORK=1;"}},
        {{"port", "TYPE=BACNETIP;NETWORK=0;"}},
        {{"log-file", "/nonexistent-folder/baclog.txt"}},
        {{"mapping-rule", "NoSuchRule=1"}},
        {{"mapping-rule", "FloatReadOnly=6"}},
        {{"logging", "maybe"}},
        {{"machine", "PC"}},
        {{"device-password", std::string(21, 'p')}},
    };
    for (const auto& options : refused)
        EXPECT_FALSE(BuildConfigPlan(options).has_value()) << options.back().name << "=" << options.back().value;
    // Catches a build step that already stores the good option of the first row.
    EXPECT_FALSE(Dword("RefreshRate").has_value());
}

TEST_F(ConfigHome, PortsAreCheckedAsThePortEditorChecksThem) {
    // The base port for the clash cases. A second port is refused for sharing UDP port 47808 even
    // on another network, and for sharing network 1 even on UDP port 47809. The message counts
    // ports from 1, so the clash is reported as Port 2.
    const std::string ip = "TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;";
    const struct {
        std::vector<std::string> ports;
        const char* named; // in the message
    } refused[] = {
        {{"TYPE=BACNETIP;NETWORK=1;UDPPORT=99999;"}, "between 47808 and 47812"},
        {{"TYPE=BACNETIP;NETWORK=1;UDPPORT=abc;"}, "UDPPORT=abc"},
        {{"TYPE=BACNETIP;NETWORK=1;IPADDR=127.0.0.1;"}, "IPADDR"},
        {{"TYPE=BACNETIP;NETWORK=1;IPADDRESS=127.0.0.256;"}, "IPADDRESS=127.0.0.256"},
        {{ip, "TYPE=BACNETIP;NETWORK=2;UDPPORT=47808;"}, "Port 2"},
        {{ip, "TYPE=BACNETIP;NETWORK=1;UDPPORT=47809;"}, "Port 2"},
        {{"TYPE=BACNETLON;NETWORK=1;"}, "TYPE=BACNETLON"},
    };
    for (const auto& c : refused) {
        std::vector<ConfigOption> options;
        for (const std::string& port : c.ports)
            options.push_back({"port", port});
        // The reason for a refusal goes to standard error and is not part of the result, so it has
        // to be captured.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(BuildConfigPlan(options).has_value()) << c.ports.back();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(c.named), std::string::npos) << errors;
    }
    // Differs from the base in both network and UDP port, so neither clash applies.
    EXPECT_TRUE(BuildConfigPlan({{"port", ip}, {"port", "TYPE=BACNETIP;NETWORK=2;UDPPORT=47809;IPADDRESS=127.0.0.1;"}})
                    .has_value());
}

TEST_F(ConfigHome, OptionsReachTheRegistryAsTheDialogStoresThem) {
    const auto plan = BuildConfigPlan({{"refresh-rate", "1000"},
                                       {"deadband", "0.7"},
                                       {"logging", "on"},
                                       {"document", "/srv/tags.csv"},
                                       {"mapping-rule", "FloatReadOnly=2:0"}});
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(ApplyRegistrySettings(*plan), 0);
    EXPECT_EQ(Dword("RefreshRate"), std::optional<uint32_t>(1000));
    EXPECT_EQ(Dword("Deadband"), std::optional<uint32_t>(699));
    EXPECT_EQ(Dword("logging"), std::optional<uint32_t>(1));
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, kProgramRegistryKey, "FileName"), "/srv/tags.csv");
    // FloatReadOnly=2:0 gives the object type before the colon and the enable flag after it, so
    // the rule must load as type 2 and disabled.
    const MappingRules rules = LoadMappingRules();
    EXPECT_EQ(rules[*RuleIndexByName("FloatReadOnly")].ObjectType, 2);
    EXPECT_EQ(rules[*RuleIndexByName("FloatReadOnly")].Enable, 0u);
    EXPECT_EQ(rules[*RuleIndexByName("FloatReadWrite")].ObjectType, 1); // untouched rules keep theirs
}

TEST_F(ConfigHome, DevicePasswordIsStoredAndNeverShown) {
    const auto plan = BuildConfigPlan({{"device-password", "s3cr3t-word"}});
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(ApplyRegistrySettings(*plan), 0);
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, kProgramRegistryKey, "DevicePassword"), "s3cr3t-word");
    std::string text = ConfigurationText();
    EXPECT_NE(text.find("device password set"), std::string::npos) << text;
    // The text may say that a password is set, but must not hold the password itself.
    EXPECT_EQ(text.find("s3cr3t-word"), std::string::npos);
    ASSERT_EQ(ApplyRegistrySettings(*BuildConfigPlan({{"device-password", ""}})), 0);
    text = ConfigurationText();
    EXPECT_NE(text.find("device password not set"), std::string::npos) << text;
}

TEST_F(ConfigHome, DeviceAndPortsGoToTheDeviceFile) {
    const auto plan = BuildConfigPlan({{"device-instance", "55"},
                                       {"apdu-retries", "5"},
                                       {"port", "TYPE=BACNETIP;NETWORK=2;UDPPORT=47809;"},
                                       {"port", "TYPE=BACNETMSTP;NETWORK=3;PORT=1;"}});
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(ApplyDeviceSettings(*plan), 0);

    CBACnetServer server;
    CBACnetLocalDevice device;
    // Loads through a separate server object, so the values come from the file and not from memory
    // the plan still holds.
    ASSERT_EQ(server.LoadDeviceFile(device), 0);
    EXPECT_EQ(device.DeviceInstance(), 55);
    EXPECT_STREQ(device.ObjectName().Text(), "Halvorn OPC Client"); // unset fields keep the start defaults
    EXPECT_EQ(device.Properties()->apdu_retries, 5u);
    // Only the retries were given, so the timeout must be the default and not 0.
    EXPECT_EQ(device.Properties()->apdu_timeout, 2000u);
    CSequenceOfCharacterString ports = device.PortConnectStrings();
    // ASSERT, because the two elements are read by index next. They must keep the order of the
    // options.
    ASSERT_EQ(ports.Count(), 2);
    EXPECT_STREQ(ports.Element(0).Text(), "TYPE=BACNETIP;NETWORK=2;UDPPORT=47809;");
    EXPECT_STREQ(ports.Element(1).Text(), "TYPE=BACNETMSTP;NETWORK=3;PORT=1;");
    // The registry has to name the same file the server loads, or a later start would look
    // elsewhere.
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, kProgramRegistryKey, "DeviceFileName"),
              server.DeviceFilePath());

    // A later change keeps what the file holds.
    ASSERT_EQ(ApplyDeviceSettings(*BuildConfigPlan({{"device-name", "Plant gateway"}})), 0);
    // A fresh object, so that nothing left from the first load can hide a field missing from the
    // file.
    CBACnetLocalDevice again;
    ASSERT_EQ(server.LoadDeviceFile(again), 0);
    EXPECT_EQ(again.DeviceInstance(), 55);
    EXPECT_STREQ(again.ObjectName().Text(), "Plant gateway");
    EXPECT_EQ(again.PortConnectStrings().Count(), 2);
}

} // namespace
