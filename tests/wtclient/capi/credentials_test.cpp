/*
 * Checks where the user name and password of an OPC UA connection come from and which password
 * files are accepted. Each test gets a temporary folder that also serves as the registry's home,
 * so settings do not leak from one test to the next. The tests write registry values and files
 * there, then load the credentials and compare. For the password, a server's own file comes first,
 * then the service manager's credential, then the global file.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/registry.h"
#include "ua_credentials_source.h"
#include "ua_server_settings.h"

namespace fs = std::filesystem;

namespace {

class Credentials : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char dir[] = "/tmp/opc_cred_XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        dir_ = dir;
        setenv("PONTYX_HOME", dir, 1);
        // A value inherited from the environment would take the place of the password files that
        // the tests set up.
        unsetenv("CREDENTIALS_DIRECTORY");
        // Must follow the change of home, or values cached by an earlier test could still be
        // served.
        registry::ResetCache();
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes a file below the test folder; a subfolder in the name must already exist. The
    // temporary stream closes at the end of its statement, so the text is on file before a mode
    // such as 0400 takes write access away. The explicit chmod makes the mode independent of the
    // umask.
    std::string File(const std::string& name, const std::string& text, mode_t mode)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
        return path;
    }
    static void SetValue(const char* name, const std::string& value)
    {
        ASSERT_EQ(registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, name, value),
                  registry::kSuccess);
    }
    std::string dir_;
};

constexpr const char* kServer = "opc.tcp://127.0.0.1:4841";

} // namespace

TEST_F(Credentials, PasswordFilesMustBeSmallRegularAndPrivate)
{
    // A password ends at the first line break: "s3cret\r\nsecond line\n" gives "s3cret". Modes
    // 0640 and 0604 each add a single read bit, for the group or for others, and that is enough to
    // be refused.
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        bool ok;
        const char* password;
    } cases[] = {
        {"plain", "s3cret", 0600, true, "s3cret"},
        {"lines", "s3cret\r\nsecond line\n", 0400, true, "s3cret"},
        {"empty", "", 0600, true, ""},
        {"group", "s3cret", 0640, false, ""},
        {"world", "s3cret", 0604, false, ""},
        {"big", std::string(1025, 'x'), 0600, false, ""},
    };
    for (const Case& c : cases) {
        // Starts non-empty so that the empty file proves the text is replaced, not just left
        // alone.
        std::string password = "unchanged";
        EXPECT_EQ(wt::ReadPasswordFile(File(c.name, c.text, c.mode), password), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(password, c.password) << c.name;
        }
    }
    std::string password;
    EXPECT_FALSE(wt::ReadPasswordFile(dir_ + "/missing", password));
    EXPECT_FALSE(wt::ReadPasswordFile(dir_, password)) << "a folder";
    // The loop has already read "plain" successfully, so the refusal below is due to the link and
    // not to its target.
    ASSERT_EQ(symlink((dir_ + "/plain").c_str(), (dir_ + "/link").c_str()), 0);
    EXPECT_FALSE(wt::ReadPasswordFile(dir_ + "/link", password)) << "links are not followed";
}

TEST_F(Credentials, UserNameFromTheRegistryPasswordFromAFile)
{
    wt::UaCredentials c;
    // Shows that loading clears a name left over from earlier use.
    c.userName = "stale";
    ASSERT_TRUE(wt::LoadUaCredentials(c, kServer));
    EXPECT_TRUE(c.userName.empty()) << "no user name: anonymous";

    SetValue("OpcUaUserName", "operator");
    EXPECT_FALSE(wt::LoadUaCredentials(c, kServer)) << "a user without a password file";

    SetValue("OpcUaPasswordFile", File("pw", "from-registry-path\n", 0600));
    ASSERT_TRUE(wt::LoadUaCredentials(c, kServer));
    EXPECT_EQ(c.userName, "operator");
    EXPECT_EQ(c.password, "from-registry-path");

    const std::string credDir = dir_ + "/cred";
    fs::create_directory(credDir);
    File("cred/opcua-password", "from-service-manager", 0400);
    // The registry still names a good file, so this shows that the service manager's credential
    // wins over it.
    setenv("CREDENTIALS_DIRECTORY", credDir.c_str(), 1);
    ASSERT_TRUE(wt::LoadUaCredentials(c, kServer));
    EXPECT_EQ(c.password, "from-service-manager");
    unsetenv("CREDENTIALS_DIRECTORY");

    // The variable is unset by now, so this file decides. Its mode 0644 makes the whole load fail
    // instead of going on without a password.
    SetValue("OpcUaPasswordFile", File("open", "x", 0644));
    EXPECT_FALSE(wt::LoadUaCredentials(c, kServer));
}

TEST_F(Credentials, AServersOwnUserAndPasswordFileOverrideTheGlobalOnes)
{
    SetValue("OpcUaUserName", "operator");
    SetValue("OpcUaPasswordFile", File("global", "global-pw", 0600));
    // The key is made for "Plant A" and first looked up as "plant a", so the case must not matter.
    const std::string key = wt::UaServerSettingsKey("Plant A");
    ASSERT_EQ(registry::WriteString(RegistryRoot::LocalMachine, key, "OpcUaUserName", "engineer"), registry::kSuccess);
    wt::UaCredentials c;
    ASSERT_TRUE(wt::LoadUaCredentials(c, "plant a")) << "server names compare as registry keys do";
    EXPECT_EQ(c.userName, "engineer");
    EXPECT_EQ(c.password, "global-pw") << "no own password file: the global one";

    ASSERT_EQ(registry::WriteString(RegistryRoot::LocalMachine, key, "OpcUaPasswordFile", File("own", "own-pw", 0600)),
              registry::kSuccess);
    const std::string credDir = dir_ + "/cred";
    fs::create_directory(credDir);
    File("cred/opcua-password", "from-service-manager", 0400);
    setenv("CREDENTIALS_DIRECTORY", credDir.c_str(), 1);
    ASSERT_TRUE(wt::LoadUaCredentials(c, "Plant A"));
    EXPECT_EQ(c.password, "own-pw") << "the server's own file before the service manager's credential";
    // "Plant B" has no settings of its own. It falls back to the global user, and the service
    // manager's credential comes before the global file.
    ASSERT_TRUE(wt::LoadUaCredentials(c, "Plant B"));
    EXPECT_EQ(c.userName, "operator");
    EXPECT_EQ(c.password, "from-service-manager");
    unsetenv("CREDENTIALS_DIRECTORY");
}
