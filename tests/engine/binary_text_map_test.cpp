/*
 * Checks how text lines of the form "text,number" become the map from binary state texts to
 * numbers, and how the file behind that map is created and read. ParseBinaryText does the work on
 * a string and can also report one text for each number. LoadBinaryTextMap adds the file handling,
 * and a TagDatabase built without a map gets its own from the program directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/binary_text_map.h"
#include "engine_test_util.h"

namespace {

BinaryTextMap Parse(const std::string& text)
{
    BinaryTextMap map;
    ParseBinaryText(text, map);
    return map;
}

} // namespace

TEST(BinaryTextMapTest, LinesOfTheFile)
{
    // The key is the text before the first comma; the pieces after it are tried as numbers and the
    // last one that parses wins, so "Z,abc,4" gives 4. The NUL case passes its length of 12, since
    // the string would otherwise end at the NUL; B is lost with the rest of its line, while C on
    // the next line is read.
    struct Case {
        const char* what;
        std::string text;
        BinaryTextMap expected;
    } cases[] = {
        {"two entries, case kept", "Open,1\r\nClosed,0\r\n", {{"Open", 1}, {"Closed", 0}}},
        {"blank after the comma skipped", "Run, 1\n", {{"Run", 1}}},
        {"blank before the comma kept", "Run ,1\n", {{"Run ", 1}}},
        {"last number wins", "ON,1,0\n", {{"ON", 0}}},
        {"later line replaces", "ON,1\nON,5\n", {{"ON", 5}}},
        {"signs", "A,-7\nB,+3\n", {{"A", -7}, {"B", 3}}},
        {"no comma or no number adds nothing", "ON\nOFF,\nX,abc\nY, \n", {}},
        {"number after a later comma", "Z,abc,4\n", {{"Z", 4}}},
        {"no final line break", "ON,1", {{"ON", 1}}},
        {"shorter line after a longer one", "LONGTEXT,1\nAB,2\n", {{"LONGTEXT", 1}, {"AB", 2}}},
        {"empty text", ",3\n", {{"", 3}}},
        {"NUL ends the line", std::string("A,1\0B,2\nC,3\n", 12), {{"A", 1}, {"C", 3}}},
        {"8-bit text", "\xe4\xf6,1\n", {{"\xe4\xf6", 1}}},
        {"overflow clamps", "BIG,99999999999\n", {{"BIG", INT32_MAX}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(c.text), c.expected) << c.what;
}

// The text written for a state is the file's first text that still maps to it.
TEST(BinaryTextMapTest, NamesAreTheFirstTextOfEachNumber)
{
    // In the third file ON is first set to 1 and then to 0, so it names 0, and 1 goes to the next
    // text that maps to it, X.
    struct Case {
        const char* file;
        BinaryTextNames names;
    } cases[] = {
        {"ON,1\r\nOFF,0\r\nTRUE,1\r\nFALSE,0\r\n", {{0, "OFF"}, {1, "ON"}}},
        {"Run,1\nStop,0\nAuto,1\n", {{0, "Stop"}, {1, "Run"}}},
        {"ON,1\nON,0\nX,1\n", {{0, "ON"}, {1, "X"}}}, // ON ends at 0
        {"no comma\nA,x\nB,2\n", {{2, "B"}}},
    };
    for (const auto& c : cases) {
        BinaryTextMap map;
        BinaryTextNames names;
        ParseBinaryText(c.file, map, &names);
        EXPECT_EQ(names, c.names) << c.file;
    }
}

TEST(BinaryTextMapTest, LongLinesContinueAsNewLinesEvery254Characters)
{
    // The first piece holds 254 characters without a comma; the rest of
    // the line is read as a line of its own.
    std::string line = std::string(254, 'A') + "TAIL,5\n";
    EXPECT_EQ(Parse(line), (BinaryTextMap{{"TAIL", 5}}));
    // 252 letters, the comma and the digit 1 fill the 254 characters. The 7 starts a new line
    // without a comma and adds nothing, so the value is 1 and not 17.
    std::string split = std::string(252, 'B') + ",17\n";
    EXPECT_EQ(Parse(split), (BinaryTextMap{{std::string(252, 'B'), 1}}));
}

TEST(BinaryTextMapTest, MissingFileIsCreatedWithTheDefaults)
{
    TempDir dir;
    const std::string path = dir.file("binary_values.txt");
    BinaryTextMap map = LoadBinaryTextMap(path);
    // The defaults are written with CRLF line ends, and the same load returns them as the map.
    EXPECT_EQ(ReadWholeFile(path), "ON,1\r\nOFF,0\r\nTRUE,1\r\nFALSE,0\r\n");
    EXPECT_EQ(map, (BinaryTextMap{{"ON", 1}, {"OFF", 0}, {"TRUE", 1}, {"FALSE", 0}}));
    int32_t value = -1;
    EXPECT_TRUE(LookupBinaryText(map, "FALSE", value));
    EXPECT_EQ(value, 0);
    // The lookup is case-sensitive: "on" does not match "ON".
    EXPECT_FALSE(LookupBinaryText(map, "on", value));
}

TEST(BinaryTextMapTest, ExistingFileIsReadNotReplaced)
{
    TempDir dir;
    const std::string path = dir.file("binary_values.txt");
    WriteWholeFile(path, "Open,1\r\n");
    // The defaults are not merged into a file that exists, so ON and OFF are absent here.
    EXPECT_EQ(LoadBinaryTextMap(path), (BinaryTextMap{{"Open", 1}}));
    EXPECT_EQ(ReadWholeFile(path), "Open,1\r\n");
}

TEST(BinaryTextMapTest, UnreadableOrUncreatableFileGivesAnEmptyMapAndKeepsTheFile)
{
    TempDir dir;
    LogCapture log;
    // The parent folder does not exist, so the file can be neither read nor created. The load
    // still returns, with an empty map and a logged error.
    EXPECT_TRUE(LoadBinaryTextMap(dir.file("no-folder/binary_values.txt")).empty());
    EXPECT_TRUE(log.Contains("Unable to create binary text map"));

    // Root can read a file of mode 0, so the rest of the test would not see the failure it needs.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const std::string path = dir.file("binary_values.txt");
    WriteWholeFile(path, "ON,1\r\n");
    ::chmod(path.c_str(), 0);
    EXPECT_TRUE(LoadBinaryTextMap(path).empty());
    ::chmod(path.c_str(), 0600);
    // The mode was restored so that this read works. A file that could not be opened must not be
    // overwritten with the defaults.
    EXPECT_EQ(ReadWholeFile(path), "ON,1\r\n");
}

TEST_F(EngineTest, DatabaseReadsTheMapFromTheProgramDirectory)
{
    // Built without a map, unlike the fixture's db, so it has to load one and creates the file on
    // the way.
    TagDatabase fromFile;
    EXPECT_EQ(fromFile.TextMap().at("TRUE"), 1);
    EXPECT_EQ(ReadWholeFile(dir.file("binary_values.txt")), std::string(kDefaultBinaryText));
}
