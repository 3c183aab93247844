// The log configuration a start finds, or the default one it writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../platform/temp_dir.h"
#include "host_message.h"
#include "log_setup.h"
#include "platform/log.h"

namespace {

// A start in an empty working directory with the program directory home.
class LogStart : public ::testing::Test {
protected:
    // The working directory and PONTYX_HOME belong to the whole process, so the old directory is
    // saved before the change. TearDown goes back to it before the TempDir members are destroyed.
    void SetUp() override {
        cwd = std::filesystem::current_path();
        std::filesystem::current_path(work.path());
    }
    void TearDown() override {
        std::filesystem::current_path(cwd);
        unsetenv("PONTYX_HOME");
    }
    // Callers pass dir with its trailing slash, because file names are appended to it directly.
    // The last argument 1 replaces a value that is already set.
    void UseHome(const std::string& dir) { setenv("PONTYX_HOME", dir.c_str(), 1); }

    std::filesystem::path cwd;
    TempDir work, programs;
};

TEST_F(LogStart, WithoutConfigurationTheDefaultOneIsWrittenIntoTheProgramDirectory) {
    // XML-special characters in the path must not break the written file.
    const std::string home = programs.file("R&D <plant>") + "/";
    // The directory has to exist before StartLogging. A missing one is the failure that
    // DefaultThatCannotBeWrittenIsAnError provokes.
    std::filesystem::create_directory(home);
    UseHome(home);
    StartLogging();
    const std::string config = ReadWholeFile(home + "Pontyx.config");
    EXPECT_EQ(config, DefaultLogConfiguration(home));
    EXPECT_NE(config.find("R&amp;D &lt;plant&gt;/pontyx.log"), std::string::npos) << config;
    EXPECT_FALSE(std::filesystem::exists(work.file("Pontyx.config")));

    EXPECT_TRUE(LogInfoEnabled());
    EXPECT_FALSE(LogValuesEnabled());
    // The default configuration leaves value traces off, so this message must not reach the file,
    // while the error after it must. The search for "vt=4" below checks that.
    LogMessage(LogValueTrace, "Updating OPC Item (tag=%s) vt=%d value=%d", "\\Sim\\Tag", 4, 1);
    LogMessage(LogError, "Error Updating OPC Item (tag=%s) : Unable to convert to real value", "\\Sim\\Bad");
    // Finding the log under the plain name shows that the escaped path in the configuration is
    // read back as the real directory.
    const std::string log = ReadWholeFile(home + "pontyx.log");
    EXPECT_NE(log.find("INFO  No log configuration Pontyx.config was found in " + work.path()), std::string::npos)
        << log;
    EXPECT_NE(log.find("wrote the default one, " + home + "Pontyx.config"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR Error Updating OPC Item (tag=\\Sim\\Bad)"), std::string::npos) << log;
    EXPECT_EQ(log.find("vt=4"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(work.file("pontyx.log")));

    // The next start uses the file as the user left it.
    WriteWholeFile(home + "Pontyx.config", config + "<!-- edited -->\n");
    // The added XML comment makes the file differ from the default, so a second start that wrote
    // the default again would be noticed.
    StartLogging();
    EXPECT_EQ(ReadWholeFile(home + "Pontyx.config"), config + "<!-- edited -->\n");
}

TEST_F(LogStart, TheWorkingDirectoryConfigurationComesFirst) {
    UseHome(programs.path() + "/");
    // This configuration logs into the working directory, so the place where pontyx.log appears
    // tells which configuration was used.
    WriteWholeFile(work.file("Pontyx.config"), DefaultLogConfiguration(work.path() + "/"));
    StartLogging();
    LogMessage(LogInfo, "Connecting to OPC Server : %s : %s", "", "Halvorn.Simulation.1");
    EXPECT_NE(ReadWholeFile(work.file("pontyx.log")).find("Connecting to OPC Server"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(programs.file("Pontyx.config")));
}

TEST_F(LogStart, DefaultThatCannotBeWrittenIsAnError) {
    UseHome(programs.file("missing") + "/");
    SendLogErrorsToStandardError();
    // The capture has to begin before StartLogging, which is the call that reports the failure.
    testing::internal::CaptureStderr();
    StartLogging();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("the default one cannot be written to " + programs.file("missing") + "/Pontyx.config"),
              std::string::npos)
        << errors;
}

} // namespace
