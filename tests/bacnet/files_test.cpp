/*
 * Checks how the device file and the objects file are read, written and kept when they are
 * damaged. Small helpers build records as bytes, a 4-byte length followed by the payload, which
 * the tests join, cut or spoil before a server loads them. Results are judged by the return value,
 * the loaded objects, the lines sent to the log sink and the bytes left on disk. The log sink and
 * the device editor are set globally, so each test that installs one also removes it.
 */
#include <cstring>
#include <random>

#include "device_fixture.h"
#include "platform/atomic_file.h"
#include "platform/log.h"

namespace {

using DeviceFiles = ProgramHome;

// Builds the on-disk form of one record: the payload length in four bytes, lowest first, then the
// payload. A length of 300 is stored as 2C 01 00 00.
std::vector<uint8_t> Record(const StavikObject* record) {
    StavikBuffer bytes{};
    EXPECT_EQ(stavik_object_to_bytes(&bytes, record), 0);
    std::vector<uint8_t> out(4 + size_t(bytes.length));
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(bytes.length >> (8 * i));
    // Skipped for an empty payload, where the buffer may have no data pointer to copy from.
    if (bytes.length)
        std::memcpy(out.data() + 4, bytes.data, bytes.length);
    // The bytes have been copied into out, so the buffer can be released here.
    stavik_ClearBuffer(&bytes);
    return out;
}

// A status other than 0 makes a record that ends the loading of an objects file, which the table
// of cases below uses.
std::vector<uint8_t> NamedRecord(int32_t type, int32_t instance, const std::string& name, uint32_t status = 0) {
    CBACnetObject object(stavik_object_alloc(0, type, instance));
    object.ObjectName().Set(name.c_str());
    object.Record()->status = status;
    return Record(object.Record());
}

// Only the prefix, without a payload, to announce lengths that the following bytes do not honour.
// 1000001 becomes 41 42 0F 00.
std::vector<uint8_t> LengthOnly(uint32_t length) {
    return {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST_F(DeviceFiles, DeviceFileOfEveryBrokenShapeIsReportedKeptAndStartsNoDevice) {
    CBACnetServer server;
    const std::vector<uint8_t> good = NamedRecord(8, 5, "Good");
    std::vector<uint8_t> otherVersion = good;
    // Bytes 0 to 3 are the length and 4 to 7 the magic, so index 8 is the first byte of the
    // version.
    otherVersion[8] = 9;  // the version after length and magic
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(3);
    std::vector<uint8_t> noise(300);
    for (auto& byte : noise) byte = uint8_t(random());
    // The prefix now announces 100 bytes and 296 follow, so the length checks pass and only
    // decoding can fail.
    noise[0] = 100, noise[1] = noise[2] = noise[3] = 0;

    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "the file is empty"},
        {"three bytes", {1, 0, 0}, "shorter than its 4-byte record length"},
        {"length 0", Join({LengthOnly(0), {1, 2, 3}}), "record length 0 is not between 1 and 1000000"},
        {"length 1000001", Join({LengthOnly(1000001), std::vector<uint8_t>(1000001)}), "record length 1000001"},
        {"huge length, short file", Join({LengthOnly(900000), {1, 2, 3}}),
         "ends inside its record (900000 bytes announced, 3 present)"},
        {"cut payload", std::vector<uint8_t>(good.begin(), good.end() - 1), "ends inside its record"},
        {"another version", otherVersion, "cannot be decoded"},
        {"random payload", noise, "cannot be decoded"},
    };
    for (const auto& c : cases) {
        WriteBytes(server.DeviceFilePath(), c.bytes);
        std::vector<std::string> errors;
        SetLogSink([&errors](const std::string& line) { errors.push_back(line); });
        CBACnetLocalDevice device;
        // Set beforehand to show that a failed load leaves the caller's device as it was.
        device.ObjectName().Set("Before");
        EXPECT_NE(server.LoadDeviceFile(device), 0) << c.what;
        EXPECT_STREQ(device.ObjectName().Text(), "Before") << c.what;
        EXPECT_EQ(device.Record()->object_instance, 0) << c.what;
        // Reported once, naming the file and the reason; the device does not start on other settings.
        EXPECT_TRUE(server.DeviceFileUnusable()) << c.what;
        EXPECT_EQ(server.StartDevice(true), -1) << c.what;
        // Removed before the assertion that may leave the test, since the sink refers to errors,
        // which ends with this pass of the loop.
        SetLogSink(nullptr);
        // Loading, the check for an unusable file and the start attempt all ran on this file, yet
        // together they may log only one line.
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_NE(errors[0].find(server.DeviceFilePath() + " cannot be used: "), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
        EXPECT_EQ(ReadBytes(server.DeviceFilePath()), c.bytes) << c.what << ": the file is kept as it was";
    }
    std::filesystem::remove(server.DeviceFilePath());
    EXPECT_FALSE(server.DeviceFileUnusable()) << "no file is no damage";

    // Exactly 1000000 bytes of payload decode; anything after the first record is ignored.
    std::string longName(1000000 - good.size(), 'n');
    std::vector<uint8_t> largest = NamedRecord(8, 6, longName);
    // The target is 1000004 bytes, the 4-byte prefix plus the largest payload. Each step lengthens
    // the name by what is missing: a record of 999999 bytes gets 5 more letters. A longer name can
    // need a longer length field, which shifts the total, so several steps are allowed.
    for (int step = 0; step < 4 && largest.size() != 1000004u; ++step) {  // the name's length field grows
        longName.resize(longName.size() + 1000004u - largest.size(), 'n');
        largest = NamedRecord(8, 6, longName);
    }
    ASSERT_EQ(largest.size(), 1000004u);
    // The two extra bytes follow a complete record and are too few even for another length prefix.
    WriteBytes(server.DeviceFilePath(), Join({largest, {0xFF, 0xFF}}));
    CBACnetLocalDevice device;
    EXPECT_EQ(server.LoadDeviceFile(device), 0);
    EXPECT_EQ(device.Record()->object_instance, 6);
    EXPECT_EQ(std::strlen(device.ObjectName().Text()), longName.size());
}

// The damaged file cannot be loaded, but the edit still succeeds. The old bytes must end up in the
// copy and the new settings in the device file itself.
TEST_F(DeviceFiles, AnEditOverADamagedDeviceFileKeepsACopy) {
    CBACnetServer server;
    const std::vector<uint8_t> damaged = Join({LengthOnly(900000), {1, 2, 3}});
    WriteBytes(server.DeviceFilePath(), damaged);
    // Swallows the report about the damaged file, which is not what this test checks.
    SetLogSink([](const std::string&) {});
    SetStackDeviceEditor([](CBACnetLocalDevice device) {
        device.SetDeviceInstance(12);
        return 0;
    });
    EXPECT_TRUE(server.EditDeviceSettings());
    SetStackDeviceEditor(nullptr);
    SetLogSink(nullptr);
    EXPECT_EQ(ReadBytes(server.DeviceFilePath() + ".damaged"), damaged);
    CBACnetLocalDevice device;
    ASSERT_EQ(server.LoadDeviceFile(device), 0);
    EXPECT_EQ(device.DeviceInstance(), 12);
}

TEST_F(DeviceFiles, TemporaryFilesOfAKilledSaveGoAtTheNextLoad) {
    CBACnetServer server;
    const std::string path = Path("bacnet_objects.dat");
    WriteBytes(path, NamedRecord(2, 1, "A"));
    // Both names end in six letters or digits, as the writer's temporary files do, so loading the
    // file they belong to removes them.
    for (const char* name : {"bacnet_objects.dat.tmp.a1B2c3", "bacnet_objects.dat.tmp.ZZZZZZ"})
        WriteBytes(Path(name), std::vector<uint8_t>(1000, 7));
    WriteBytes(Path("bacnet_objects.dat.tmp.keep-me"), {1}); // not a name the writer makes
    // The load has to succeed as well as clean up, so the file beside the leftovers is a good one.
    EXPECT_EQ(server.LoadObjectsFile(path), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("bacnet_objects.dat.tmp.a1B2c3")));
    EXPECT_FALSE(std::filesystem::exists(Path("bacnet_objects.dat.tmp.ZZZZZZ")));
    EXPECT_TRUE(std::filesystem::exists(Path("bacnet_objects.dat.tmp.keep-me")));
}

TEST_F(DeviceFiles, DeviceFileRoundTripsAndIsReplacedWhole) {
    CBACnetServer server;
    WriteDeviceFile(server, 42, "Round Trip", {"TYPE=BACNETIP;NETWORK=9;"});
    const std::vector<uint8_t> first = ReadBytes(server.DeviceFilePath());
    WriteDeviceFile(server, 42, "R", {});
    EXPECT_LT(ReadBytes(server.DeviceFilePath()).size(), first.size());  // no tail of the longer file
    // Puts the longer first version back, so that the checks below read the name and port that
    // were saved first.
    WriteBytes(server.DeviceFilePath(), first);
    CBACnetLocalDevice device;
    ASSERT_EQ(server.LoadDeviceFile(device), 0);
    EXPECT_EQ(device.DeviceInstance(), 42);
    EXPECT_STREQ(device.ObjectName().Text(), "Round Trip");
    EXPECT_STREQ(device.PortConnectStrings().Element(0).Text(), "TYPE=BACNETIP;NETWORK=9;");
    int deviceFiles = 0;  // no temporary file is left beside it
    // rfind with position 0 matches only at the start of the name, so this counts the device file
    // and whatever was made from its name.
    for (const auto& entry : std::filesystem::directory_iterator(home_))
        deviceFiles += entry.path().filename().string().rfind("bacnet_device", 0) == 0;
    EXPECT_EQ(deviceFiles, 1);
}

// Damage in the middle is passed over: the load goes on with the next record but returns -1. A cut
// at the end returns 0 with the records before it. In both cases the file is reported and copied.
// For the length 0 case, the record before it and the one after it are loaded, which gives 2
// records and -1.
TEST_F(DeviceFiles, ObjectsFileLoadsEveryGoodRecordAndKeepsADamagedFile) {
    const auto a = NamedRecord(2, 1, "A");
    const auto b = NamedRecord(2, 2, "B");
    const auto c = NamedRecord(2, 3, "C");
    // The length matches the five bytes that follow, so the reader can step over them and find the
    // next record.
    const auto garbage = Join({LengthOnly(5), {1, 2, 3, 4, 5}});
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int result;
        int records;
        bool damaged; // reported, and a copy kept beside it
    } cases[] = {
        {"missing", {}, -1, 0, false},  // written as no file below
        {"empty", {}, -1, 0, false},
        {"complete", Join({a, b, c}), 0, 3, false},
        {"last record cut", Join({a, b, std::vector<uint8_t>(c.begin(), c.end() - 3)}), 0, 2, true},
        {"length cut", Join({a, {7, 0}}), 0, 1, true},
        {"length 0 in the middle", Join({a, LengthOnly(0), b}), -1, 2, true},
        {"length 1000001", Join({a, LengthOnly(1000001), std::vector<uint8_t>(1000001), c}), -1, 2, true},
        {"undecodable record", Join({a, garbage, b, garbage, c}), -1, 3, true},
        {"huge length, short file", Join({a, LengthOnly(1000000), {1}}), 0, 1, true},
        {"status word ends the load", Join({a, NamedRecord(2, 9, "X", 1), b}), 0, 2, false},
        {"duplicate key keeps the first", Join({a, NamedRecord(2, 1, "A again")}), 0, 1, false},
        {"unusable duplicate still ends the load", Join({a, NamedRecord(2, 1, "A again", 1), b}), 0, 1, false},
    };
    for (const auto& k : cases) {
        // A new server for each case, so records of the previous one do not count.
        CBACnetServer server;
        const std::string path = Path("objects.dat");
        // The copy from an earlier case has to go too, or the check for a missing copy would find
        // it.
        for (const char* suffix : {"", ".damaged"}) std::filesystem::remove(path + suffix);
        // An empty file and no file give the same result, but only this test of the name keeps the
        // file from being created.
        if (std::string(k.what) != "missing") WriteBytes(path, k.bytes);
        std::vector<std::string> errors;
        SetLogSink([&errors](const std::string& line) { errors.push_back(line); });
        EXPECT_EQ(server.LoadObjectsFile(path), k.result) << k.what;
        SetLogSink(nullptr);
        EXPECT_EQ(server.Driver().objects.Size(), k.records) << k.what;
        if (k.records) {
            // Checks that the first record read is still the first in the table. In the duplicate
            // cases it also shows that the later name did not replace it.
            EXPECT_STREQ(CBACnetObjectView(server.Driver().objects.At(0)).ObjectName().Text(), "A") << k.what;
        }
        EXPECT_EQ(!errors.empty(), k.damaged) << k.what;
        EXPECT_EQ(std::filesystem::exists(path + ".damaged"), k.damaged) << k.what;
        if (k.damaged) {
            EXPECT_EQ(ReadBytes(path + ".damaged"), k.bytes) << k.what;
            EXPECT_NE(errors.back().find(path), std::string::npos) << errors.back();
        }
    }
    // A path that opens but cannot be read is a failure, not an empty file.
    CBACnetServer server;
    // On Linux a directory can be opened for reading, but reading from it fails.
    std::filesystem::create_directory(Path("objects.dir"));
    EXPECT_EQ(server.LoadObjectsFile(Path("objects.dir")), -1);
}

// Three objects are put in the table, one usable, one with a status and one with a value that
// cannot be encoded. The write returns 0 and leaves the last two out.
TEST_F(DeviceFiles, ObjectsFileWriteSkipsUnusableRecordsAndFailsCleanly) {
    CBACnetServer server;
    BACnetObjectTable& objects = server.Driver().objects;
    objects.FindOrCreate(0, 2, 1, true);
    objects.FindOrCreate(0, 2, 2, true)->status = 3;
    StavikObject* broken = objects.FindOrCreate(0, 2, 3, true);
    // Overwrites the type tag of the present value, so that turning this object into bytes fails.
    stavik_property_set(stavik_object_property_block(broken), 85, nullptr)->tag = 40;  // no byte form
    const std::string path = Path("objects.dat");
    ASSERT_EQ(server.WriteObjectsFile(path, false), 0);

    // A separate server reads the file, so the objects found come from the disk and not from the
    // table that was written.
    CBACnetServer reader;
    ASSERT_EQ(reader.LoadObjectsFile(path), 0);
    // The record (0, 2, 1) and the internal objects file object carrying the path.
    ASSERT_EQ(reader.Driver().objects.Size(), 2);
    StavikObject* file = reader.Driver().objects.Find(0, 10, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(CBACnetObjectView(file).FilePath().Text(), path);

    const std::vector<uint8_t> before = ReadBytes(path);
    // The target directory does not exist. The failed write must return -1 and leave the file
    // written earlier untouched.
    EXPECT_EQ(server.WriteObjectsFile(home_ + "/no/such/dir/objects.dat", false), -1);
    EXPECT_EQ(ReadBytes(path), before);
    // A new driver starts without a table.
    BACnetDriver empty;
    EXPECT_EQ(empty.objects.table, nullptr);
}

TEST_F(DeviceFiles, SaveWithoutARunningDeviceClearsFlagAndTableKeepsTheFile) {
    CBACnetServer server;
    // Three bytes that are no valid record, so any rewriting of the file would show.
    WriteBytes(server.ObjectsFilePath(), {1, 2, 3});
    server.Driver().objects.FindOrCreate(0, 2, 1, true);
    // With no device running, saving returns 0 and empties the table, but must not write the
    // object just created over the existing file.
    EXPECT_EQ(server.SaveObjectsFile(), 0);
    EXPECT_FALSE(CBACnetServer::DeviceChanged());
    EXPECT_EQ(server.Driver().objects.Size(), 0);
    EXPECT_EQ(ReadBytes(server.ObjectsFilePath()), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
