/*
 * Runs a BACnet device through CBACnetServer and checks where its settings come from, how it
 * starts and stops, and what a save brings back. Two tests go no further than PrepareDevice and
 * inspect the driver's records through a CBACnetLocalDevice view. The others write a device file
 * with a loopback port, call StartDevice and talk to the running stack, because a start empties
 * the driver's own table. Registry values are written before the server is constructed, and the
 * device file before the call that reads it.
 */
#include <poll.h>

#include <string>

#include "bacnet/device_callbacks.h"
#include "device_fixture.h"

namespace {

using DeviceStart = ProgramHome;

std::string PortText(CBACnetServer& server, int index) {
    CBACnetLocalDevice device(server.Driver());
    const char* text = device.PortConnectStrings().Element(index).Text();
    return text ? text : "<none>";
}

TEST_F(DeviceStart, FirstStartWithoutFilesOrSettingsGivesTheDefaults) {
    CBACnetServer server;
    EXPECT_EQ(server.LogFilePath(), home_ + "/baclog.txt");
    EXPECT_EQ(server.ObjectsFilePath(), home_ + "/bacnet_objects.dat");
    EXPECT_EQ(server.DeviceFilePath(), home_ + "/bacnet_device.cfg");
    EXPECT_FALSE(server.Logging());

    // PrepareDevice fills the driver's records without starting the stack, so the view below reads
    // them directly.
    server.PrepareDevice(false);
    CBACnetLocalDevice device(server.Driver());
    EXPECT_EQ(device.DeviceInstance(), 0);
    EXPECT_EQ(device.Record()->object_instance, 0);
    EXPECT_STREQ(device.ObjectName().Text(), "Halvorn OPC Client");
    EXPECT_EQ(device.Properties()->apdu_timeout, 2000u);
    EXPECT_EQ(device.Properties()->apdu_segment_timeout, 2000u);
    EXPECT_EQ(device.Properties()->apdu_retries, 3u);
    ASSERT_EQ(device.PortConnectStrings().Count(), 1);
    // With no device file there is exactly one port, on 47808, the standard BACnet/IP port.
    EXPECT_EQ(PortText(server, 0),
              "TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;ETH=0;BBMDMAXFOREIGNDEVICES=8;FOREIGNDEVICEEXPIRYTIME=120;"
              "BBMDPORTNO=47808;");
    CBACnetObjectView file = device.FileObject();
    EXPECT_STREQ(file.ObjectName().Text(), "Internal Objects");
    EXPECT_EQ(device.LogObject().FilePath().Text(), nullptr);  // made now: no log object without logging
    EXPECT_EQ(registry::ReadString(RegistryRoot::LocalMachine, kProgramRegistryKey, "ObjectsFileName"),
              server.ObjectsFilePath());
    // The path of the objects file has been stored in the registry by now, but the default
    // instance 0 has not.
    EXPECT_FALSE(registry::ValueExists(RegistryRoot::LocalMachine, kProgramRegistryKey, "DeviceID"));
}

// Two rounds on one server: first the registry alone supplies the values, then a device file is
// added and its instance and name take over.
TEST_F(DeviceStart, RegistryValuesAndDeviceFilePortsAreApplied) {
    // Written before the constructor runs: Logging() already reports the registry value before
    // PrepareDevice is called.
    SetDword("DeviceID", 1234);
    SetDword("apdu_timeout", 5000);
    SetDword("logging", 1);
    CBACnetServer server;
    ASSERT_TRUE(server.Logging());
    server.PrepareDevice(false);
    {
        // The inner scope ends this view before ClearObjects empties the table whose record it
        // points to.
        CBACnetLocalDevice device(server.Driver());
        EXPECT_EQ(device.DeviceInstance(), 1234);
        EXPECT_EQ(device.Properties()->apdu_timeout, 5000u);
        EXPECT_EQ(device.FileObject().Record()->device_instance, 1234);
        // With logging on, the log object exists and carries the server's log path; without it the
        // path is null, as the first test shows.
        EXPECT_STREQ(device.LogObject().FilePath().Text(), server.LogFilePath().c_str());
        EXPECT_EQ(device.Properties()->trace_level, 3u);
    }

    const std::string mstp = "TYPE=BACNETMSTP;NETWORK=2;PORT=1;BAUDRATE=38400;TS=3;";
    // Instance 77 competes with DeviceID 1234, which is still in the registry. The three ports
    // cover an IP entry, an MS/TP entry and an entry without a TYPE.
    WriteDeviceFile(server, 77, "From File",
                    {"TYPE=BACNETIP;NETWORK=2;UDPPORT=47812;ETH=0;BBMDMAXFOREIGNDEVICES=3;FOREIGNDEVICEEXPIRYTIME=60;"
                     "IPADDRESS=192.168.1.10;SUBNETMASK=255.255.255.0;DESCRIPTION=Plant;",
                     mstp, "NOTYPE=1;"});
    server.Driver().ClearObjects();
    server.PrepareDevice(false);
    CBACnetLocalDevice device(server.Driver());
    EXPECT_EQ(device.DeviceInstance(), 77);
    EXPECT_STREQ(device.ObjectName().Text(), "From File");
    // The device's own records follow the instance of the device file.
    EXPECT_EQ(device.FileObject().Record()->device_instance, 77);
    ASSERT_EQ(device.PortConnectStrings().Count(), 3);
    // An IP entry is rebuilt, not copied. The expiry time 60, the address, the mask and the
    // description are kept, BBMDMAXFOREIGNDEVICES comes back as 8 instead of 3, and
    // BBMDPORTNO=47808 is added although UDPPORT is 47812.
    EXPECT_EQ(PortText(server, 0),
              "TYPE=BACNETIP;NETWORK=2;UDPPORT=47812;ETH=0;BBMDMAXFOREIGNDEVICES=8;FOREIGNDEVICEEXPIRYTIME=60;"
              "BBMDPORTNO=47808;IPADDRESS=192.168.1.10;SUBNETMASK=255.255.255.0;DESCRIPTION=Plant;");
    // Entries of another type, or of none, pass through unchanged and keep their place in the
    // list.
    EXPECT_EQ(PortText(server, 1), mstp);
    EXPECT_EQ(PortText(server, 2), "NOTYPE=1;");
}

TEST_F(DeviceStart, DeviceRunsOnTheDeviceFilePortAndStopsAgain) {
    SetDword("logging", 1);
    CBACnetServer server;
    const int port = FreeUdpPort();
    WriteDeviceFile(server, 0, "Halvorn OPC Client", {LoopbackPort(port)});
    ASSERT_EQ(server.StartDevice(false), 0) << (server.Driver().startupError ? server.Driver().startupError : "");
    EXPECT_EQ(BindUdp(port), -1);  // the device holds the port
    EXPECT_EQ(stavik_device_id(), 0);
    // Logging turns every trace switch of the start-up parameters on.
    for (uint8_t trace : server.Driver().startup.trace) EXPECT_EQ(trace, 255);
    // The arguments are device instance, object type, object instance and property. In BACnet
    // numbering type 8 is the device, 10 a file, 2 an analog value and 5 a binary value; property
    // 77 is the object name, 85 the present value and 11 the APDU timeout.
    EXPECT_EQ(ReadText(0, 8, 0, 77), "Halvorn OPC Client");
    EXPECT_EQ(ReadText(0, 8, 0, 11), "2000");
    EXPECT_EQ(ReadText(0, 10, 1, 77), "Internal Objects");
    // The second file object is readable in this run, which has logging on.
    EXPECT_NE(ReadText(0, 10, 2, 77), "<error>");
    EXPECT_EQ(server.Driver().objects.Size(), 0);  // handed to the stack
    EXPECT_TRUE(std::filesystem::exists(server.LogFilePath()));
    server.StopDevice();
    // Binding the same port again succeeds only if StopDevice has closed the device's socket.
    const int fd = BindUdp(port);
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST_F(DeviceStart, PortInUseFailsWithTheStackErrorText) {
    CBACnetServer server;
    const int port = FreeUdpPort();
    // The descriptor stays open through the first start, so the device's own bind to this port
    // must fail.
    const int taken = BindUdp(port);
    ASSERT_GE(taken, 0);
    WriteDeviceFile(server, 0, "Busy", {LoopbackPort(port)});
    EXPECT_EQ(server.StartDevice(false), -1);
    ASSERT_NE(server.Driver().startupError, nullptr);
    EXPECT_GT(std::strlen(server.Driver().startupError), 0u);
    // Frees the port for the second attempt, which uses the same server and device file with no
    // StopDevice in between.
    close(taken);
    // The next start succeeds and the error text is gone.
    ASSERT_EQ(server.StartDevice(false), 0);
    EXPECT_EQ(server.Driver().startupError, nullptr);
    for (uint8_t trace : server.Driver().startup.trace) EXPECT_EQ(trace, 0);  // no logging
    server.StopDevice();
}

TEST_F(DeviceStart, RestartBringsBackSavedObjectsAndTheirValues) {
    CBACnetServer server;
    const int port = FreeUdpPort();
    WriteDeviceFile(server, 0, "Halvorn OPC Client", {LoopbackPort(port)});
    ASSERT_EQ(server.StartDevice(false), 0);
    // The fields are device instance, object type, object instance and name. The arrays are
    // writable because the stack takes char pointers, not const ones.
    char text0[] = "0;2;7;AV 7;";
    char text1[] = "0;5;3;BV 3;";
    char* texts[] = {text0, text1};
    int32_t results[2] = {-1, -1};
    ASSERT_EQ(stavik_insert_object(texts, results, 2), 0);
    CPropertyValueList writes;
    StavikPropertyValue* element = writes.Add(0, 2, 7, 85, -1);
    // The tag says which member of the union is valid, so it is set together with the value.
    element->value.tag = STAVIK_TYPE_REAL;
    element->value.u.real = 42.5f;
    ASSERT_EQ(stavik_object_write_properties_ex(writes.Handle(), 0), 0);

    // Raised by hand so that the check after the save can show that SaveObjectsFile clears it.
    DeviceChangedFlag() = 1;
    EXPECT_EQ(server.SaveObjectsFile(), 0);
    EXPECT_FALSE(CBACnetServer::DeviceChanged());
    // The save leaves no objects behind in the driver's table.
    EXPECT_EQ(server.Driver().objects.Size(), 0);
    EXPECT_GT(ReadBytes(server.ObjectsFilePath()).size(), 8u);
    // The stop comes after the save, because the objects and the written value live in the running
    // stack.
    server.StopDevice();

    // The objects are not inserted again here, so the names and 42.5 can come only from the saved
    // file.
    ASSERT_EQ(server.StartDevice(true), 0);
    EXPECT_EQ(ReadText(0, 2, 7, 85), "42.5");
    EXPECT_EQ(ReadText(0, 2, 7, 77), "AV 7");
    EXPECT_EQ(ReadText(0, 5, 3, 77), "BV 3");
    EXPECT_EQ(ReadText(0, 8, 0, 77), "Halvorn OPC Client");
    EXPECT_EQ(ReadText(0, 10, 1, 77), "Internal Objects");

    // Deletes by device instance, type and instance; the reads after each call show that only the
    // exact match goes.
    server.DeleteDeviceObject(0, 2, 99);  // unknown: nothing else changes
    EXPECT_EQ(ReadText(0, 2, 7, 85), "42.5");
    server.DeleteDeviceObject(0, 2, 7);
    EXPECT_EQ(ReadText(0, 2, 7, 85), "<error>");
    server.StopDevice();
}

// The save reads a large device in slices: every object is written once, as
// a save of the whole table at once writes it, and comes back at a restart.
TEST_F(DeviceStart, SaveOfALargeDeviceWritesEveryObjectOnceAndRestartsWithTheirValues) {
    CBACnetServer server;
    WriteDeviceFile(server, 0, "Halvorn OPC Client", {LoopbackPort(FreeUdpPort())});
    ASSERT_EQ(server.StartDevice(false), 0);
    constexpr int kObjects = 2600;  // beyond two slices
    std::vector<std::string> texts;
    for (int i = 0; i < kObjects; ++i) texts.push_back("0;2;" + std::to_string(i) + ";AV " + std::to_string(i) + ";");
    std::vector<char*> pointers;
    // Pointers are taken after the last push_back, since growing the vector moves the strings and
    // would leave earlier pointers dangling.
    for (std::string& text : texts) pointers.push_back(text.data());
    std::vector<int32_t> results(256, -1);
    // 2600 objects go in as ten batches of 256 and a last one of 40, which the std::min provides.
    // The results buffer is reused for each batch.
    for (int first = 0; first < kObjects; first += 256)
        ASSERT_EQ(stavik_insert_object(pointers.data() + first, results.data(), std::min(256, kObjects - first)), 0);
    CPropertyValueList writes;
    for (int i = 0; i < kObjects; ++i) {
        StavikPropertyValue* element = writes.Add(0, 2, i, 85, -1);
        element->value.tag = STAVIK_TYPE_REAL;
        // A half is exact in a float at this size, so the value reads back as the plain text
        // "1023.5".
        element->value.u.real = static_cast<float>(i) + 0.5f;
    }
    ASSERT_EQ(stavik_object_write_properties_ex(writes.Handle(), 0), 0);

    const std::string whole = Path("objects_w.dat"), sliced = Path("objects_s.dat");
    // Builds the reference file by hand: the two reads fill the driver's table, the stack fills in
    // the values, and WriteObjectsFile with false writes the table as it stands.
    ASSERT_EQ(server.ReadDeviceObjects(stavik_device_id()), 0);
    ASSERT_EQ(server.ReadHostedDevices(), 0);
    ASSERT_EQ(stavik_object_get_multi_ex(server.Driver().objects.table), 0);
    ASSERT_EQ(server.WriteObjectsFile(whole, false), 0);
    // The table is emptied first, so with true WriteObjectsFile has to fetch the objects from the
    // stack itself.
    server.Driver().ClearObjects();
    ASSERT_EQ(server.WriteObjectsFile(sliced, true), 0);
    // The two file names have the same length, so a path stored inside the files could not make
    // their sizes differ.
    EXPECT_EQ(ReadBytes(sliced).size(), ReadBytes(whole).size());
    CBACnetServer reader, wholeReader;
    ASSERT_EQ(reader.LoadObjectsFile(sliced), 0);
    ASSERT_EQ(wholeReader.LoadObjectsFile(whole), 0);
    // More than 2600, because the device's own records, such as its file object, are stored along
    // with the inserted ones.
    EXPECT_GT(reader.Driver().objects.Size(), kObjects);
    EXPECT_EQ(reader.Driver().objects.Size(), wholeReader.Driver().objects.Size());
    StavikObject* file = reader.Driver().objects.Find(0, 10, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(CBACnetObjectView(file).FilePath().Text(), sliced);

    DeviceChangedFlag() = 1;
    EXPECT_EQ(server.SaveObjectsFile(), 0);
    server.StopDevice();
    ASSERT_EQ(server.StartDevice(true), 0);
    // Checks the first and last object and both sides of 1024 and 2048, where an object could be
    // lost or doubled between slices.
    for (int i : {0, 1023, 1024, 2047, 2048, kObjects - 1}) {
        EXPECT_EQ(ReadText(0, 2, i, 77), "AV " + std::to_string(i));
        EXPECT_EQ(ReadText(0, 2, i, 85), std::to_string(i) + ".5");
    }
    EXPECT_EQ(ReadText(0, 10, 1, 77), "Internal Objects");
    server.StopDevice();
}

// A DeviceCommunicationControl disable for 5 minutes from a loopback station:
// the error code of the reply, or 0 for a SimpleAck (-1: no reply).
int DisableCommunication(int port, const std::string& password) {
    std::vector<uint8_t> frame = {0x81, 0x0A, 0, 0, 0x01, 0x04, 0x00, 0x05, 1, 17, 0x09, 5, 0x19, 1};
    frame.push_back(static_cast<uint8_t>(0x2D));  // context 2, extended length
    // The length counts the character set byte too: "opensesame" has 10 characters and gives 11.
    frame.push_back(static_cast<uint8_t>(password.size() + 1));
    frame.push_back(0);  // character set
    frame.insert(frame.end(), password.begin(), password.end());
    // The total is known only once the password is in: 14 + 3 + 10 = 27 bytes for "opensesame".
    // Only the low length byte is set, so the frame must stay below 256 bytes.
    frame[3] = static_cast<uint8_t>(frame.size());
    const int fd = BindUdp(0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int result = -1;
    uint8_t reply[64];
    // Reads up to five datagrams and skips those that are no answer. Two seconds of silence end
    // the wait and leave -1.
    for (int i = 0; i < 5 && result == -1; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) break;
        const ssize_t n = recv(fd, reply, sizeof reply, 0);
        if (n >= 9 && reply[6] == 0x20) result = 0;              // SimpleAck
        // Six header bytes, three for type, invoke id and service, and two each for class and code
        // make 13, so the code is the last byte.
        if (n >= 13 && reply[6] == 0x50) result = reply[n - 1];  // Error: class, code
        if (n >= 8 && reply[6] >= 0x60) result = 1000 + reply[8];  // Reject or Abort: reason
    }
    close(fd);
    return result;
}

TEST_F(DeviceStart, CommunicationControlTakesOnlyTheRegistryPassword) {
    struct Case {
        const char* stored;  // null: no value
        const char* given;
        int expected;        // error code, 0: accepted
    };
    // The case without a stored password must come first, because later cases leave theirs in the
    // registry. The last one stores 21 characters and offers the first 20: the answer is 29 as if
    // none were set, not 26, so a long password is not cut to fit.
    const Case cases[] = {
        {nullptr, "anything", 29},                  // none set: denied
        {"opensesame", "anything", 26},             // password failure
        {"opensesame", "opensesame", 0},
        {"012345678901234567890", "01234567890123456789", 29},  // too long: not used, denied
    };
    for (const auto& c : cases) {
        if (c.stored) registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, "DevicePassword", c.stored);
        // A new server for each case, constructed after the registry value has been written.
        CBACnetServer server;
        const int port = FreeUdpPort();
        WriteDeviceFile(server, 0, "Guarded", {LoopbackPort(port)});
        ASSERT_EQ(server.StartDevice(false), 0);
        EXPECT_EQ(DisableCommunication(port, c.given), c.expected) << (c.stored ? c.stored : "none") << " / " << c.given;
        server.StopDevice();
    }
}

}  // namespace
