/*
 * Sends messages through LogMessage into a real log4cxx and compares what reaches the log file
 * with what reaches the sinks. The LogFile fixture writes a configuration, loads it with
 * InitLogging and collects the sink's lines in shown_; Lines reads the file side and Shown the
 * sink side. Sinks and log4cxx configuration outlive a single test, so each LogFile test begins
 * with Configure and TearDown undoes it. The last test does without the fixture and loads the
 * shipped configuration.
 */
#include "platform/log.h"

#include "temp_dir.h"

#include <gtest/gtest.h>
#include <log4cxx/logmanager.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

// Real log4cxx writing "level|file|message" lines to a file in a temp folder.
class LogFile : public ::testing::Test {
protected:
    // Starts afresh with CLogger at the given level, and may be called again within a test. The
    // reset closes the earlier appender, and since Append is false the reopened file is cut to
    // nothing, so Lines then returns only what came after the last call. With relativeName,
    // InitLogging gets no path and has to find the file in the current folder.
    void Configure(const std::string& level, bool relativeName = false) {
        log4cxx::LogManager::resetConfiguration();
        const std::string config =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
            "  <appender name=\"file\" class=\"org.apache.log4j.FileAppender\">\n"
            "    <param name=\"File\" value=\"" + logPath() + "\"/>\n"
            "    <param name=\"Append\" value=\"false\"/>\n"
            "    <layout class=\"org.apache.log4j.PatternLayout\">\n"
            "      <param name=\"ConversionPattern\" value=\"%p|%F|%m%n\"/>\n"
            "    </layout>\n"
            "  </appender>\n"
            "  <logger name=\"CLogger\"><level value=\"" + level + "\"/></logger>\n"
            "  <root><priority value=\"all\"/><appender-ref ref=\"file\"/></root>\n"
            "</log4j:configuration>\n";
        WriteWholeFile(dir_.file("Pontyx.config"), config);
        if (relativeName) {
            const auto cwd = std::filesystem::current_path();
            std::filesystem::current_path(dir_.path());
            InitLogging();
            // The current folder belongs to the whole process, so it is put back for the tests
            // that follow.
            std::filesystem::current_path(cwd);
        } else {
            InitLogging(dir_.file("Pontyx.config"));
        }
        shown_.clear();
        // The sink holds this, so TearDown has to remove it before the fixture is destroyed. The
        // lock guards shown_ in case a line comes from another thread.
        SetLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            shown_.push_back(line);
        });
    }
    void TearDown() override {
        SetLogSink(nullptr);
        SetLogClearSink(nullptr);
        // Closes the log file before dir_ goes away with the fixture.
        log4cxx::LogManager::resetConfiguration();
    }
    std::string logPath() const { return dir_.file("pontyx.log"); }
    // Reads the file while the appender still has it open, which works because a log4cxx
    // FileAppender flushes after each event by default.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        const std::string text = ReadWholeFile(logPath());
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t end = text.find('\n', pos);
            // Without another newline end is npos and substr takes the rest, so an unfinished last
            // line is kept too.
            lines.push_back(text.substr(pos, end - pos));
            pos = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
    std::vector<std::string> Shown() {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }

    TempDir dir_;
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

// Strips the "level|file|" prefix after checking the file is LogMessage's own.
std::string Message(const std::string& line, const std::string& level) {
    // Only the first two bars separate fields, so a bar within the message survives: in
    // "INFO|log.cpp|a|b" they are at 4 and 12 and the message is "a|b".
    const size_t first = line.find('|');
    const size_t second = line.find('|', first + 1);
    EXPECT_EQ(line.substr(0, first), level) << line;
    const std::string file = line.substr(first + 1, second - first - 1);
    EXPECT_TRUE(file.ends_with("platform/src/log.cpp")) << file;
    return line.substr(second + 1);
}

TEST_F(LogFile, TrailingWhiteSpaceIsRemovedAndLocationIsLogMessages) {
    Configure("info", true); // "Pontyx.config" found in the current folder
    LogMessage(LogInfo, "Loading OPC Tag : %s ", "\\Srv\\Tag1");
    LogMessage(LogError, "Unable to connect %d\r\n", 5);
    LogMessage(LogError, "  inner  blanks kept \t\v\f");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Message(lines[0], "INFO"), "Loading OPC Tag : \\Srv\\Tag1");
    EXPECT_EQ(Message(lines[1], "ERROR"), "Unable to connect 5");
    EXPECT_EQ(Message(lines[2], "ERROR"), "  inner  blanks kept");
    // The sink gets the two errors with their ends already trimmed; the information line went only
    // to the file.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Unable to connect 5", "  inner  blanks kept"}));
}

TEST_F(LogFile, LongMessagesAreCutAt4093Characters) {
    Configure("info");
    const std::string longText(5000, 'a');
    LogMessage(LogError, "%s", longText.c_str());
    // 4092 b's and "cd" make 4094 characters, one over the limit, so c is kept and d is cut.
    LogMessage(LogInfo, "%s%s", std::string(4092, 'b').c_str(), "cd");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Message(lines[0], "ERROR"), std::string(4093, 'a'));
    EXPECT_EQ(Message(lines[1], "INFO"), std::string(4092, 'b') + "c");
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].size(), 4093u);
}

TEST_F(LogFile, ErrorsAreShownWhateverTheLevelAndInformationNever) {
    // Fatal ranks above error, so the file stays empty while the sink still gets the error.
    Configure("fatal");
    LogMessage(LogError, "Error Starting Gateway");
    LogMessage(LogInfo, "Gateway Started");
    LogMessage(LogValueTrace, "Updating OPC Item (tag=a)");
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(Shown(), std::vector<std::string>{"Error Starting Gateway"});

    Configure("all");
    LogMessage(LogInfo, "info line");
    LogMessage(LogValueTrace, "value line"); // the trace logger takes the level of CLogger unless set
    // The values 0, 6 and -1 reach neither the file nor the sink even with the level at all, so
    // five calls leave two lines.
    LogMessage(0, "level zero");
    LogMessage(6, "level six");
    LogMessage(-1, "negative");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Message(lines[0], "INFO"), "info line");
    EXPECT_EQ(Message(lines[1], "INFO"), "value line");
    EXPECT_TRUE(Shown().empty());
}

TEST_F(LogFile, WarningsAreLoggedAtTheirLevelAndShown) {
    Configure("error");
    LogMessage(LogWarning, "not at error level");
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(Shown(), std::vector<std::string>{"not at error level"}) << "shown whatever the level";
    Configure("warn");
    LogMessage(LogWarning, "certificate trusted");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Message(lines[0], "WARN"), "certificate trusted");
    EXPECT_EQ(Shown(), std::vector<std::string>{"certificate trusted"});
}

// A repeated error goes to the log at its level and not to the screen.
TEST_F(LogFile, RepeatedErrorsAreLoggedAndNotShown) {
    Configure("error");
    LogMessage(LogErrorRepeated, "the same fault again");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Message(lines[0], "ERROR"), "the same fault again");
    EXPECT_TRUE(Shown().empty());
}

TEST_F(LogFile, ClearLogReachesTheClearSink) {
    Configure("info");
    ClearLog(); // no clear sink: nothing happens
    int cleared = 0;
    SetLogClearSink([&] { ++cleared; });
    ClearLog();
    // ClearLog ran twice, but the first call came before the sink was set and is not made up for
    // later.
    EXPECT_EQ(cleared, 1);
    SetLogSink(nullptr);
    LogMessage(LogError, "no sink: only the file");
    EXPECT_EQ(Lines().size(), 1u);
}

} // namespace

namespace {

// The log configuration a program directory gets by default, used for real
// from the folder the program runs in.
TEST(ShippedLogConfiguration, KeepsWhatAnOperatorNeedsWithoutTheValueTrace) {
    // The environment has to name the source folder, the one that contains host/defaults; without
    // it the test fails here.
    const char* source = std::getenv("PONTYX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    TempDir dir;
    std::filesystem::copy_file(std::string(source) + "/host/defaults/Pontyx.config", dir.file("Pontyx.config"));
    const auto cwd = std::filesystem::current_path();
    // InitLogging looks for its file in the current folder, and the log is expected there too, so
    // the old folder comes back only after the log has been closed.
    std::filesystem::current_path(dir.path());
    log4cxx::LogManager::resetConfiguration();
    InitLogging();
    EXPECT_TRUE(LogInfoEnabled());
    EXPECT_FALSE(LogValuesEnabled()); // the update pass skips building the value lines
    LogMessage(LogInfo, "Connecting to OPC Server : %s : %s", "", "Halvorn.Simulation.1");
    for (int i = 0; i < 100; ++i) {
        LogMessage(LogValueTrace, "Updating OPC Items (Update Qty=%d)", 1);
        LogMessage(LogValueTrace, "Updating OPC Item (tag=%s) vt=%d value=%d", "\\Sim\\Tag", 4, i);
        LogMessage(LogValueTrace, "Finished Updating OPC Items (Update Qty=%d)", 1);
    }
    LogMessage(LogError, "Unable to Connect to OPC Server %s//%s", "", "Halvorn.NoSuch");
    LogMessage(LogErrorRepeated, "Error Updating OPC Item (tag=%s) : Unable to convert to real value", "\\Sim\\Bad");
    log4cxx::LogManager::resetConfiguration(); // closes the file
    std::filesystem::current_path(cwd);
    const std::string text = ReadWholeFile(dir.file("pontyx.log"));
    // The empty machine name leaves two blanks between the colons.
    EXPECT_NE(text.find("INFO  Connecting to OPC Server :  : Halvorn.Simulation.1"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR Unable to Connect to OPC Server //Halvorn.NoSuch"), std::string::npos) << text;
    // Errors about values stay in the log; only the trace is off.
    EXPECT_NE(text.find("ERROR Error Updating OPC Item (tag=\\Sim\\Bad) : Unable to convert"), std::string::npos)
        << text;
    // "Update Qty" stands in the first and last trace lines of the loop and "vt=4" in the middle
    // one, so the two checks cover all three.
    EXPECT_EQ(text.find("Update Qty"), std::string::npos) << text;
    EXPECT_EQ(text.find("vt=4"), std::string::npos) << text;
}

} // namespace
