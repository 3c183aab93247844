/*
 * Exercises the file-backed registry through its public calls and through the raw text of its
 * files. Values written by the store are read back after the cache is dropped, and files written
 * directly by a test show how reads, reports and later writes treat foreign or damaged content.
 * The fixture first redirects both files through environment variables and then clears the cached
 * state, an order each test relies on. The last tests cover the small value objects, which load,
 * hold and save one entry on top of the same store.
 */
#include "platform/log.h"
#include "platform/registry.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace {

// Ends in a backslash so that subkey names can be appended directly. Used as a key by itself it
// must name the same key as the form without the backslash.
const std::string kKey = "Software\\Halvorn\\Halvorn BACnet OPC Client\\";

// Points both registry files into a fresh directory.
class RegistryStore : public ::testing::Test {
protected:
    // The two variables decide where the store finds its files, so they are set before the cache
    // is cleared. Without the reset, content read during an earlier test could answer for this
    // test's empty directory.
    void SetUp() override {
        setenv("PONTYX_HOME", home_.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home_.file("config").c_str(), 1);
        registry::ResetCache();
    }
    void TearDown() override {
        // Sinks installed by the tests capture locals by reference, and those are gone once the
        // test body has returned, so the sink is removed here.
        SetLogSink(nullptr);
        registry::ResetCache();
    }
    std::string machineFile() const { return home_.file("machine.reg"); }
    // GoogleTest builds a new fixture object for each test, so each one gets its own directory,
    // which lasts until after TearDown.
    TempDir home_;
};

TEST_F(RegistryStore, ValuesOfEveryTypeRoundTripThroughTheFiles) {
    using namespace registry;
    EXPECT_EQ(MachineFilePath(), machineFile());
    EXPECT_EQ(UserFilePath(), home_.file("config") + "/pontyx/user.reg");

    EXPECT_EQ(WriteDword(RegistryRoot::LocalMachine, kKey, "RefreshRate", 2500), kSuccess);
    EXPECT_EQ(WriteString(RegistryRoot::LocalMachine, kKey, "LogFileName", "/var/log/\"bac\"\\log.txt"), kSuccess);
    EXPECT_EQ(WriteBinary(RegistryRoot::CurrentUser, kKey + "WindowPlacement", "Main", {0, 1, 254}), kSuccess);
    EXPECT_EQ(WriteString(RegistryRoot::ClassesRoot, "AppID\\{x}", "LocalService", "BACnet OPC Client"), kSuccess);

    ResetCache(); // read back from disk
    // The key is looked up in another case and without the trailing backslash, and the value name
    // in lower case. Matching must ignore all three differences.
    EXPECT_EQ(ReadDword(RegistryRoot::LocalMachine, "software\\HALVORN\\Halvorn BACnet OPC Client", "refreshrate"),
              2500u);
    EXPECT_EQ(ReadString(RegistryRoot::LocalMachine, kKey, "LogFileName"), "/var/log/\"bac\"\\log.txt");
    EXPECT_EQ(ReadBinary(RegistryRoot::CurrentUser, kKey + "WindowPlacement", "Main"),
              (std::vector<uint8_t>{0, 1, 254}));
    EXPECT_EQ(ReadString(RegistryRoot::ClassesRoot, "AppID\\{x}", "LocalService"), "BACnet OPC Client");
    // Roots are separate even when they share a file; types are not converted.
    EXPECT_FALSE(ReadString(RegistryRoot::LocalMachine, "AppID\\{x}", "LocalService"));
    EXPECT_FALSE(ReadString(RegistryRoot::LocalMachine, kKey, "RefreshRate"));
    // No value was written directly to this key; it exists because a deeper key does. The next
    // check shows that whole path components are compared, so the prefix "Halv" finds nothing.
    EXPECT_TRUE(KeyExists(RegistryRoot::LocalMachine, "Software\\Halvorn"));
    EXPECT_FALSE(KeyExists(RegistryRoot::LocalMachine, "Software\\Halv"));

    const std::string text = ReadWholeFile(machineFile());
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
    // Keys are written with the full root name and no trailing backslash, and dwords as eight
    // lower-case hex digits: 2500 is 0x9c4, hence 000009c4.
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Halvorn BACnet OPC Client]\n"
                        "\"RefreshRate\"=dword:000009c4\n"),
              std::string::npos);
}

TEST_F(RegistryStore, DeleteValueAndKeyWithSubkeys) {
    using namespace registry;
    WriteDword(RegistryRoot::LocalMachine, kKey + "MappingRules", "A", 1);
    WriteDword(RegistryRoot::LocalMachine, kKey + "MappingRules\\Sub", "B", 2);
    WriteDword(RegistryRoot::LocalMachine, kKey, "Keep", 3);
    // The address holds what a key name cannot carry as it is: brackets delimit a key line and a
    // backslash separates components. The literal %41 must come back as those three characters and
    // not as a decoded letter.
    const std::string url = "opc.tcp://[::1]:4840/a\\b%41";
    EXPECT_EQ(TextOfKeyName(KeyNameFor(url)), url);
    EXPECT_EQ(KeyNameFor(url).find_first_of("[]\\"), std::string::npos) << KeyNameFor(url);
    WriteDword(RegistryRoot::LocalMachine, kKey + "Servers\\" + KeyNameFor(url) + "\\Deeper", "C", 4);
    // The lower-case spelling must land in the Servers key created just before, not in a second
    // key beside it.
    WriteDword(RegistryRoot::LocalMachine, kKey + "servers\\Plant", "D", 5);
    registry::ResetCache();
    // Only direct children are listed, so Sub and Deeper do not appear, and the two spellings of
    // Servers count as one name.
    EXPECT_EQ(SubkeyNames(RegistryRoot::LocalMachine, kKey), (std::vector<std::string>{"MappingRules", "Servers"}));
    EXPECT_EQ(SubkeyNames(RegistryRoot::LocalMachine, kKey + "Servers"),
              (std::vector<std::string>{KeyNameFor(url), "Plant"}));
    EXPECT_TRUE(SubkeyNames(RegistryRoot::LocalMachine, kKey + "Servers\\Plant").empty());
    EXPECT_EQ(DeleteValue(RegistryRoot::LocalMachine, kKey + "MappingRules", "A"), kSuccess);
    // Deleting a value that is already gone is reported as not found instead of succeeding
    // silently.
    EXPECT_EQ(DeleteValue(RegistryRoot::LocalMachine, kKey + "MappingRules", "A"), kFileNotFound);
    // The key still holds Sub with a value of its own. Deletion ignores case and takes the whole
    // subtree, while the parent key and its Keep value stay.
    EXPECT_EQ(DeleteKey(RegistryRoot::LocalMachine, kKey + "mappingrules"), kSuccess);
    EXPECT_FALSE(KeyExists(RegistryRoot::LocalMachine, kKey + "MappingRules\\Sub"));
    EXPECT_EQ(ReadDword(RegistryRoot::LocalMachine, kKey, "Keep"), 3u);
    EXPECT_EQ(DeleteKey(RegistryRoot::LocalMachine, kKey + "MappingRules"), kFileNotFound);
}

TEST_F(RegistryStore, ChangesByAnotherWriterAreSeen) {
    using namespace registry;
    WriteDword(RegistryRoot::LocalMachine, kKey, "DeviceID", 1);
    EXPECT_EQ(ReadDword(RegistryRoot::LocalMachine, kKey, "DeviceID"), 1u);
    // The file is replaced behind the store's back and ResetCache is deliberately not called, so
    // the next read has to notice the change itself. Answering from the cache would give 1 instead
    // of 0x102.
    WriteWholeFile(machineFile(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + kKey + "]\n\"DeviceID\"=dword:00000102\n");
    EXPECT_EQ(ReadDword(RegistryRoot::LocalMachine, kKey, "DeviceID"), 0x102u);
}

TEST_F(RegistryStore, ConcurrentProcessesNeverLoseEachOthersValues) {
    // Each process writes its own 25 value names into the same key. If a write saved a copy of the
    // file read before another process's change, that other value would vanish and the final loop
    // would miss it.
    constexpr int kProcesses = 4, kValues = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The count of failed writes becomes the exit status. It cannot exceed 25, so it fits
            // the eight bits that a parent receives.
            int failures = 0;
            for (int v = 0; v < kValues; ++v)
                failures += registry::WriteDword(RegistryRoot::LocalMachine, kKey, "P" + std::to_string(p) + "_" +
                                                 std::to_string(v), static_cast<uint32_t>(p * 100 + v)) != 0;
            // _exit leaves without running destructors or exit handlers, so a child neither
            // removes the directory it shares with the others nor goes on to fork and run the
            // parent's checks.
            _exit(failures);
        }
        children.push_back(pid);
    }
    // All children must have finished before the values are read, otherwise some might not be
    // written yet.
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Makes the parent read what the children left on disk. The expected numbers differ for each
    // pair, for example process 3 and value 24 give 324, so a mixed-up value would show too.
    registry::ResetCache();
    for (int p = 0; p < kProcesses; ++p)
        for (int v = 0; v < kValues; ++v)
            EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, kKey, "P" + std::to_string(p) + "_" +
                                          std::to_string(v)),
                      static_cast<uint32_t>(p * 100 + v));
}

TEST_F(RegistryStore, DamagedFileIsReportedOnceReadAsFarAsSoundAndKeptOnWrite) {
    std::atomic<int> reports{0};
    std::string lastReport;
    // Only messages about the registry file are counted, so other log lines cannot disturb the
    // totals.
    SetLogSink([&](const std::string& line) {
        if (line.find("Registry file") != std::string::npos) {
            ++reports;
            lastReport = line;
        }
    });
    const std::string damaged = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + kKey +
                                "]\n\"DeviceID\"=dword:00000007\n\x01\xff garbage \"=\n\"Name\"=\"Dev\"\n";
    WriteWholeFile(machineFile(), damaged);

    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, kKey, "DeviceID"), 7u);
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, kKey, "Name"), "Dev");
    // Two reads have taken place by now, but the same damage is reported once.
    EXPECT_EQ(reports, 1);
    EXPECT_NE(lastReport.find("line 5"), std::string::npos) << lastReport;

    // The write rewrites a file that holds a line the parser could not use. That line has to
    // survive along with the sound values, and reading the new file must not raise a second
    // report.
    ASSERT_EQ(registry::WriteDword(RegistryRoot::LocalMachine, kKey, "apdu_retries", 3), registry::kSuccess);
    const std::string after = ReadWholeFile(machineFile());
    EXPECT_NE(after.find("\x01\xff garbage \"="), std::string::npos);
    EXPECT_NE(after.find("\"Name\"=\"Dev\""), std::string::npos);
    EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, kKey, "apdu_retries"), 3u);
    EXPECT_EQ(reports, 1);
}

TEST_F(RegistryStore, EveryUnreadableLineIsReportedWithItsNumber) {
    // Drops the trailing backslash of kKey, which gives the key line in the form the store writes,
    // so that it can be searched for after a write.
    const std::string header = "[HKEY_LOCAL_MACHINE\\" + kKey.substr(0, kKey.size() - 1) + "]\n";
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> reported;
    } cases[] = {
        {"NUL byte in the key line",
         "REGEDIT4\n\n" + header.substr(0, 10) + std::string(1, '\0') + header.substr(10) +
             "\"DeviceID\"=dword:00000007\n\"Name\"=\"Dev\"\n",
         {"line 3 (NUL byte removed)"}},
        {"NUL bytes after the key line's carriage return",
         "REGEDIT4\n\n" + header.substr(0, header.size() - 1) + "\r" + std::string(3, '\0') + "\n" +
             "\"DeviceID\"=dword:00000007\n\"Name\"=\"Dev\"\n",
         {"line 3 (NUL byte removed)"}},
        {"bad dword and a bad line",
         "REGEDIT4\n\n" + header + "\"RefreshRate\"=dword:zzzz\n\"DeviceID\"=dword:00000007\nnonsense\n\"Name\"=\"Dev\"\n",
         {"line 4 (dword value is not 1 to 8 hexadecimal digits)", "line 6 (line is neither a key nor a value)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must start from a fresh read, not from the content cached for the previous
        // case.
        registry::ResetCache();
        std::vector<std::string> reports;
        SetLogSink([&](const std::string& line) { reports.push_back(line); });
        WriteWholeFile(machineFile(), c.text);
        EXPECT_EQ(registry::ReadDword(RegistryRoot::LocalMachine, kKey, "DeviceID"), 7u);
        EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, kKey, "Name"), "Dev");
        // Findings from one read are gathered in a single message: the last case has two bad lines
        // but still yields one report naming both.
        ASSERT_EQ(reports.size(), 1u);
        for (const std::string& line : c.reported)
            EXPECT_NE(reports[0].find(line), std::string::npos) << reports[0];
        // A write goes into the same section, not a second one appended.
        ASSERT_EQ(registry::WriteDword(RegistryRoot::LocalMachine, kKey, "apdu_retries", 3), registry::kSuccess);
        const std::string after = ReadWholeFile(machineFile());
        // Equal first and last positions mean that the key line does not occur twice.
        EXPECT_EQ(after.find(header), after.rfind(header)) << after;
        // The sink refers to the reports vector of this iteration, so it is detached before the
        // vector goes out of scope.
        SetLogSink(nullptr);
    }
}

TEST_F(RegistryStore, UnreadableFileIsNeverReplaced) {
    // A directory where the file should be: cannot be read, must not be replaced.
    ASSERT_EQ(mkdir(machineFile().c_str(), 0755), 0);
    // Gives the directory content, so the final check can tell whether the failed write removed or
    // replaced anything.
    WriteWholeFile(machineFile() + "/inside", "x");
    EXPECT_FALSE(registry::ReadDword(RegistryRoot::LocalMachine, kKey, "DeviceID"));
    EXPECT_NE(registry::WriteDword(RegistryRoot::LocalMachine, kKey, "DeviceID", 1), registry::kSuccess);
    EXPECT_TRUE(std::filesystem::exists(machineFile() + "/inside"));
}

TEST_F(RegistryStore, RegistryDwordLoadsGetsSetsAndSaves) {
    // One path names both parts: the last component is the value name and what precedes it is the
    // key.
    const std::string path = kKey + "RefreshRate";
    RegistryDword missing(path, 2000);
    EXPECT_EQ(missing.get(), 2000u);
    EXPECT_FALSE(missing.loaded());
    EXPECT_FALSE(std::filesystem::exists(machineFile())); // reading never creates anything

    missing.set(750);
    EXPECT_EQ(missing.get(), 750u); // the set value, not the default
    EXPECT_FALSE(std::filesystem::exists(machineFile()));
    // set changes only the object; save is what writes the file, and it also turns loaded() true.
    EXPECT_EQ(missing.save(), registry::kSuccess);
    EXPECT_TRUE(missing.loaded());

    // The default of 2000 differs from the stored 750, so the result shows which of the two was
    // used.
    RegistryDword reader(path, 2000);
    EXPECT_TRUE(reader.loaded());
    EXPECT_EQ(static_cast<uint32_t>(reader), 750u);

    // With the third argument true, get() goes back to the store each time. The write below
    // bypasses both objects, so reader keeps 750 while live sees 900.
    RegistryDword live(path, 2000, true);
    registry::WriteDword(RegistryRoot::LocalMachine, kKey, "RefreshRate", 900);
    EXPECT_EQ(reader.get(), 750u); // cached
    EXPECT_EQ(live.get(), 900u);   // always reload

    RegistryDword user(kKey + "SplitterPos", 5, false, RegistryRoot::CurrentUser);
    user.set(6);
    EXPECT_EQ(user.save(), registry::kSuccess);
    EXPECT_EQ(registry::ReadDword(RegistryRoot::CurrentUser, kKey, "SplitterPos"), 6u);
    EXPECT_FALSE(registry::ReadDword(RegistryRoot::LocalMachine, kKey, "SplitterPos"));
}

TEST_F(RegistryStore, RegistryStringFallsBackToItsDefault) {
    // A dword where a string is expected counts as no value at all: the default is returned and
    // loaded() stays false. A later save replaces the dword with a string under the same name.
    registry::WriteDword(RegistryRoot::LocalMachine, kKey, "FileName", 3); // wrong type
    RegistryString name(kKey + "FileName", "OPC_Tags.csv");
    EXPECT_EQ(name.get(), "OPC_Tags.csv");
    EXPECT_FALSE(name.loaded());
    name.set("/data/plant.csv");
    EXPECT_EQ(name.save(), registry::kSuccess);
    EXPECT_EQ(static_cast<std::string>(RegistryString(kKey + "FileName", "x")), "/data/plant.csv");

    RegistryString noKey("JustAName", "d"); // no backslash: value in the root key
    noKey.set("v");
    EXPECT_EQ(noKey.save(), registry::kSuccess);
    // An empty key path addresses the root key itself.
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, "", "JustAName"), "v");
}

} // namespace
