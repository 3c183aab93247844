/*
 * Checks the text form of the tag database: saving it as comma-separated lines, reading it back,
 * and what happens to input that does not fit. Most cases write a text to a temporary file and
 * load it into db as device 42, so each row passes through the reader and the row checks before it
 * becomes a record. Faults come in two grades: a bad row is skipped and counted, while a bad
 * header or column count fails the whole document and adds nothing. The skipped count then decides
 * whether a later save may replace the file it was loaded from.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/gateway_queues.h"
#include "engine/tag_document.h"
#include "engine_test_util.h"

namespace {

constexpr const char* kHeader = "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n";

// Returns copies in the database's own order, so comparing two results checks the order as well as
// the names.
std::vector<std::string> Names(TagDatabase& db)
{
    std::vector<std::string> names;
    for (TagRecord* r : db.TagsInOrder())
        names.push_back(r->TagName);
    return names;
}

} // namespace

class TagDocumentTest : public EngineTest {
protected:
    // Each call replaces the file at the same path, so a test may load many texts in turn; it does
    // not clear db, which the looping cases do themselves.
    int Load(const std::string& text)
    {
        WriteWholeFile(path, text);
        return LoadTagDocument(*db, 42, path);
    }
    std::string path = dir.file("OPC_Tags.csv");
};

TEST(ParseDecimalTest, ReadsLikeAtoi)
{
    // Leading white space, one sign and then digits are read up to the first other character: "
    // 7x" gives 7, while "- 5" gives 0 because a space follows the sign. Values out of range stop
    // at the 32-bit limits instead of wrapping.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {{"12", 12},     {"  7x", 7},      {"-3", -3},           {"+4", 4},    {"", 0},
                 {"abc", 0},     {"\t\r\n9", 9},   {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
                 {"- 5", 0},     {"0012", 12}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
}

TEST_F(TagDocumentTest, SaveWritesHeaderAndSortedCrLfLinesAndLoadReproducesThem)
{
    TagRecord a = Tag("\\Srv\\b.item", 2, 12, "");
    // Set directly, so that the record really has an empty name and not the tag name that Tag
    // fills in when none is given.
    a.ObjectName = "";
    // Added out of order on purpose, so the sorted file cannot be a by-product of insertion order.
    ASSERT_EQ(db->AddTag(Tag("\\\\host\\Srv\\c\\d", 5, 3, "Pump 3")), 0);
    ASSERT_EQ(db->AddTag(a), 0);
    ASSERT_EQ(db->AddTag(Tag("\\Srv\\a", 0, 0)), 0);
    db->SetModified(1);

    ASSERT_EQ(SaveTagDocument(*db, path), 0);
    // The tag starting with two backslashes comes last because its second byte, 0x5C, is greater
    // than the S (0x53) of the others.
    EXPECT_EQ(ReadWholeFile(path), std::string(kHeader) +
                                 "\\Srv\\a,0,0,\\Srv\\a\r\n"
                                 "\\Srv\\b.item,2,12,\r\n"
                                 "\\\\host\\Srv\\c\\d,5,3,Pump 3\r\n");
    // A successful save clears the modified mark and records the path both in the database and in
    // the settings.
    EXPECT_EQ(db->Modified(), 0);
    EXPECT_EQ(db->DocumentPath(), path);
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, "Software\\Halvorn\\Halvorn BACnet OPC Client",
                                   "FileName"),
              path);

    // Loading into a second database leaves the original intact for the comparison below.
    TagDatabase loaded(BinaryTextMap{});
    loaded.SetHooks({recorder.Inserter(), {}, {}});
    recorder.calls.clear();
    ASSERT_EQ(LoadTagDocument(loaded, 42, path), 0);
    EXPECT_EQ(Names(loaded), Names(*db));
    for (TagRecord* r : db->TagsInOrder()) {
        const TagRecord* l = loaded.FindTag(r->TagName);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->ObjectType, r->ObjectType);
        EXPECT_EQ(l->Instance, r->Instance);
        EXPECT_EQ(l->ObjectName, r->ObjectName);
    }
    ASSERT_EQ(recorder.calls.size(), 1u) << "the remainder of the batch is handed over at the end";
    // The device number 42 given to the loader opens the object line, so it must be set before the
    // rows are added.
    EXPECT_EQ(recorder.calls[0][0], "42;0;0;\\Srv\\a;");
    EXPECT_EQ(loaded.DeviceInstance(), 42);
}

// Each broken row is skipped with its line and reason; the rows around it load.
TEST_F(TagDocumentTest, BrokenRowsAreSkippedWithLineAndReasonAndTheRestLoads)
{
    struct Case {
        std::string row;
        std::string reason;
    } cases[] = {
        {"\\S\\x,9,3,X", "the object type must be between 0 and 5"},
        {"\\S\\x,-1,3,X", "the object type must be between 0 and 5"},
        {"\\S\\x,2", "the line has fewer cells than the header"},
        {"garbage", "the line has fewer cells than the header"},
        {"\\S\\x,AV,3,X", "the object type is not a number"},
        {"\\S\\x,2,3x,X", "the instance is not a number"},
        {"\\S\\x,2,,X", "the instance is not a number"},
        {"\\S\\x,2,4194303,X", "the instance must be between 0 and 4194302"},
        {"\\S\\x,2,-4,X", "the instance must be between 0 and 4194302"},
        {"\\S\\a,0,9,A again", "the OPC tag is mapped by an earlier line"},
        {"\\S\\x,2,1,same object", "the BACnet object is mapped by an earlier line"},
        {"\\S\\x,2,3," + std::string(1024, 'n'), "has a cell longer than 1023 characters"},
        {"\\S\\x" + std::string(1, '\0') + ",2,3,X", "contains a NUL character"},
    };
    for (const auto& c : cases) {
        // Without this the good rows would collide with those left from the previous round.
        db->ClearTags();
        log.Clear();
        ASSERT_EQ(Load(std::string(kHeader) + "\\S\\a,2,1,A\r\n" + c.row + "\r\n\\S\\d,2,4,D\r\n"), 0) << c.row;
        EXPECT_EQ(Names(*db), (std::vector<std::string>{"\\S\\a", "\\S\\d"})) << c.reason;
        EXPECT_TRUE(log.Contains("line 3 skipped: " + c.reason)) << c.reason;
        // Stays at 1 in every round, so the count covers one load and does not add up.
        EXPECT_EQ(db->SkippedRows(), 1u) << c.reason;
    }
}

// Thousands of rows after a bad one all load; a save keeps the user's file
// and writes the loaded tags beside it unless the user agreed to replace it.
TEST_F(TagDocumentTest, DocumentWithSkippedRowsIsNotSavedOverItsFile)
{
    std::string text = std::string(kHeader) + "\\S\\bad,9,0,B\r\n";
    for (int i = 0; i < 5000; ++i)
        text += "\\S\\t" + std::to_string(i) + ",2," + std::to_string(i) + ",\r\n";
    ASSERT_EQ(Load(text), 0);
    EXPECT_EQ(db->TagCount(), 5000u);

    // Writing over the original would lose the row that was skipped, so the default target gets
    // the suffix .new.
    EXPECT_EQ(TagDocumentSavePath(*db, path), path + ".new");
    ASSERT_EQ(SaveTagDocument(*db, path), 0);
    EXPECT_EQ(ReadWholeFile(path), text) << "the original is kept";
    EXPECT_EQ(ReadWholeFile(path + ".new"), FormatTagDocument(*db));
    EXPECT_EQ(db->DocumentPath(), path);
    EXPECT_TRUE(log.Contains("Tag document saved as " + path + ".new"));

    // Save As to another file, and a confirmed save over the original.
    const std::string other = dir.file("other.csv");
    // A different target does not hold the skipped rows, so its name is used unchanged.
    EXPECT_EQ(TagDocumentSavePath(*db, other), other);
    ASSERT_EQ(SaveTagDocument(*db, path, SkippedRowsSave::Overwrite), 0);
    EXPECT_EQ(ReadWholeFile(path), FormatTagDocument(*db));
    // Once the file has been replaced it matches the database, so the count drops to 0 and later
    // saves go to the path itself.
    EXPECT_EQ(db->SkippedRows(), 0u);
    EXPECT_EQ(TagDocumentSavePath(*db, path), path);
}

TEST_F(TagDocumentTest, ShapesThatLoad)
{
    // Header names are not checked, as H1 to H4 show. With three columns the object name falls
    // back to the tag name, whereas an empty fourth cell stays empty. A surplus comma is accepted
    // here because it comes after the first data line; in the first one it fails the document.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names;
        std::string firstObjectName;
    } cases[] = {
        {"empty first cell skipped", std::string(kHeader) + "\\S\\a,2,1,A\r\n,2,2,X\r\n\\S\\b,2,3,B\r\n",
         {"\\S\\a", "\\S\\b"}, "A"},
        {"three columns", "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE\r\n\\S\\a,2,1\r\n\\S\\b,0,1\r\n",
         {"\\S\\a", "\\S\\b"}, "\\S\\a"},
        {"LF only, no final line break", "H1,H2,H3,H4\n\\S\\a,2,1,A\n\\S\\b,2,2,B", {"\\S\\a", "\\S\\b"}, "A"},
        {"blank lines at the end", std::string(kHeader) + "\\S\\a,2,1,A\r\n\r\n\r\n", {"\\S\\a"}, "A"},
        {"commas in the last cell of later lines", std::string(kHeader) + "\\S\\a,2,1,A\r\n\\S\\b,2,2,B,C\r\n",
         {"\\S\\a", "\\S\\b"}, "A"},
        {"8-bit text kept", std::string(kHeader) + "\\S\\\xff\xfe,2,1,\xe4\x80\r\n", {"\\S\\\xff\xfe"}, "\xe4\x80"},
        {"empty object name", std::string(kHeader) + "\\S\\a,2,1,\r\n", {"\\S\\a"}, ""},
    };
    for (const auto& c : cases) {
        db->ClearTags();
        ASSERT_EQ(Load(c.text), 0) << c.what;
        EXPECT_EQ(Names(*db), c.names) << c.what;
        EXPECT_EQ(db->FindTag(c.names[0])->ObjectName, c.firstObjectName) << c.what;
    }
}

TEST_F(TagDocumentTest, BrokenDocumentsFailWithAReasonAndAddNothing)
{
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"empty", "", "ERROR 0009"},
        {"header only", kHeader, "ERROR 0008: The Number of Headers is different than the Number of Data Columns!"},
        {"five cells under four", std::string(kHeader) + "\\S\\a,2,1,A,B\r\n", "ERROR 0008"},
        {"header cell over 1023", std::string(1024, 'H') + ",B,C,D\r\n\\S\\a,2,1,A\r\n", "ERROR 0011: Line 1"},
        {"NUL byte in the header", "A,B" + std::string(1, '\0') + ",C,D\r\n\\S\\a,2,1,A\r\n", "ERROR 0010: Line 1"},
    };
    for (const auto& c : cases) {
        db->ClearTags();
        log.Clear();
        EXPECT_EQ(Load(c.text), -1) << c.what;
        EXPECT_EQ(db->TagCount(), 0u) << c.what;
        EXPECT_TRUE(log.Contains(c.error)) << c.what;
        EXPECT_EQ(db->DocumentPath(), path) << "the path is kept also on failure";
    }
    // Covers all the cases above: none of the failed documents handed an object to the insert
    // hook.
    EXPECT_EQ(recorder.calls.size(), 0u);
}

// The stack carries a full batch out on its own thread, whose callbacks
// queue under the GatewayMutex: the rows must be added without holding it.
TEST_F(TagDocumentTest, FullBatchesAreHandedOverWithoutHoldingTheGatewayMutex)
{
    std::string text = kHeader;
    for (int i = 0; i < 300; ++i)
        text += "\\S\\t" + std::to_string(i) + ",2," + std::to_string(i) + ",\r\n";
    std::vector<bool> mutexFree;
    // The lock is tried from a separate thread because the calling thread may be the one holding
    // it, and trying a mutex one already owns gives no dependable answer. The join makes the
    // result ready before it is read.
    db->SetHooks({[&](char**, int32_t*, int) {
                      bool free = false;
                      std::thread([&] {
                          free = GatewayMutex().try_lock();
                          if (free)
                              GatewayMutex().unlock();
                      }).join();
                      mutexFree.push_back(free);
                      return 0;
                  },
                  {}, {}});
    ASSERT_EQ(Load(text), 0);
    // 300 rows make two handovers, 256 when the batch fills and 44 at the end, and the mutex must
    // be free in both.
    EXPECT_EQ(mutexFree, (std::vector<bool>{true, true}));
    EXPECT_EQ(db->TagCount(), 300u);
}

TEST_F(TagDocumentTest, CellOfExactly1023CharactersLoads)
{
    // The longest cell accepted; one character more gets the row skipped.
    const std::string name(1023, 'n');
    ASSERT_EQ(Load(std::string(kHeader) + "\\S\\a,2,1," + name + "\r\n"), 0);
    EXPECT_EQ(db->FindTag("\\S\\a")->ObjectName, name);
}

TEST_F(TagDocumentTest, MissingDocumentOrEmptyPathFailsQuietly)
{
    EXPECT_EQ(LoadTagDocument(*db, 1, dir.file("absent.csv")), -1);
    // Loading from an empty path stays silent, whereas saving to one logs a message.
    EXPECT_EQ(LoadTagDocument(*db, 1, ""), -1);
    EXPECT_TRUE(log.Lines().empty()) << "a missing document is no error";
}

TEST_F(TagDocumentTest, ReaderCellsAreMissingPastRowsAndColumns)
{
    TagDocumentReader reader;
    ASSERT_TRUE(reader.Parse("A,B\r\n1,2\r\n3\r\n"));
    EXPECT_EQ(reader.Columns(), 2u);
    EXPECT_EQ(reader.Rows(), 2u);
    EXPECT_EQ(reader.Headers()[1], "B");
    // The column comes first and the row second: column 1 of row 0 is "2".
    EXPECT_EQ(reader.Cell(1, 0), "2");
    EXPECT_EQ(reader.Cell(0, 1), "3");
    // The second row has a single cell. A missing cell is told apart from an empty one, which lets
    // the loader report short lines.
    EXPECT_FALSE(reader.Cell(1, 1));
    EXPECT_FALSE(reader.Cell(2, 0));
    EXPECT_FALSE(reader.Cell(0, 2));

    // The reader has already parsed a text, so this also shows that a failed read replaces its
    // earlier error state.
    EXPECT_FALSE(reader.ReadFile(dir.file("absent.csv")));
    EXPECT_EQ(reader.Error(), "ERROR 0007: File not found!\nDetails: " + dir.file("absent.csv"));
    EXPECT_TRUE(reader.NotFound());
}

TEST_F(TagDocumentTest, SaveRefusesEmptyPathAndKeepsTheOldFileOnFailure)
{
    EXPECT_EQ(SaveTagDocument(*db, ""), -1);
    EXPECT_TRUE(log.Contains("Unable to save tag document"));

    ASSERT_EQ(db->AddTag(Tag("\\S\\a", 2, 1)), 0);
    ASSERT_EQ(SaveTagDocument(*db, path), 0);
    const std::string saved = ReadWholeFile(path);

    // A record that could not be read back refuses the whole save.
    ASSERT_EQ(db->AddTag(Tag("\\S\\b,c", 2, 2)), 0);
    // Marks the document as changed so that the check below can tell a refused save from a
    // completed one.
    db->SetModified(1);
    log.Clear();
    EXPECT_EQ(SaveTagDocument(*db, path), -1);
    EXPECT_TRUE(log.Contains("\\S\\b,c"));
    EXPECT_EQ(ReadWholeFile(path), saved);
    EXPECT_EQ(db->Modified(), 1);

    // A folder that cannot be written.
    db->ClearTags();
    // This record can be written, which leaves the absent folder as the one cause of failure.
    ASSERT_EQ(db->AddTag(Tag("\\S\\a", 2, 1)), 0);
    const std::string other = dir.file("missing-folder/doc.csv");
    log.Clear();
    EXPECT_EQ(SaveTagDocument(*db, other), -1);
    EXPECT_FALSE(log.Lines().empty());
    // Path, setting and modified mark change only after the file is written, so a failure leaves
    // all three as they were.
    EXPECT_EQ(db->DocumentPath(), path) << "a failed save does not move the document";
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, "Software\\Halvorn\\Halvorn BACnet OPC Client",
                                   "FileName"),
              path);
    EXPECT_EQ(db->Modified(), 1);
}
