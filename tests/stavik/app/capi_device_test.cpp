// The running-device C functions as the program uses them: start and
// restart, creation texts and records, property value lists, and the
// property-change callbacks for the program's and a workstation's writes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codec/bacnet_enums.h"
#include "objects/record_bridge.h"
#include "stavik.h"
#include "stack_tables.h"

namespace {

using namespace stavik;

// Drives the device's C functions the way a host program would, with a real UDP socket on loopback
// wherever a workstation is needed. The fixture starts a fresh device for each test, and the tests
// then create objects by text or by record and read or write through property value lists. Change
// callbacks store what they are told in file-level globals, which SetUp empties, so a test looks
// there after the call that should have filled them. Order matters: memory init, device start,
// then callbacks, and at the end the device is destroyed before the memory layer is closed.
constexpr int32_t kDevice = 4321;

using stack_tables::CompareRecords;
using stack_tables::CompareValues;
using stack_tables::FreeValue;

// One property-change callback, kept for later checks. The value is a copy held by the report, so
// whoever drops a report whose value owns memory has to clear the value first.
struct Report {
    int32_t type, instance, property;
    bool forward;
    int32_t status;
    BACnetData value;
};
std::vector<Report> g_reports;
// Creating objects raises the first counter as well, so tests of a later step compare against a
// value saved beforehand.
int g_objectsChanged = 0, g_revisionChanged = 0;

// The reference array holds type, instance and property in its first three entries and the device
// number in entry 5. The value is copied through stavik_access_BACnetData because the report is
// examined long after the callback has returned. A failed ASSERT leaves only this function: the
// report is then missing from g_reports, and the test itself runs on.
void OnProperty(const int32_t* ref, uint8_t reported, const BACnetData* value, int32_t status, void*, uint8_t forward) {
    ASSERT_EQ(reported, 1);
    Report r{ref[0], ref[1], ref[2], forward != 0, status, {}};
    stavik_access_BACnetData(&r.value, value, -1, 1);
    EXPECT_EQ(ref[5], kDevice);
    g_reports.push_back(r);
}
void OnObjects() { ++g_objectsChanged; }
void OnRevision() { ++g_revisionChanged; }

class CapiTest : public ::testing::Test {
protected:
    // The memory layer has to be up before the stored values are cleared and before the device
    // starts. If no port can be opened, the ASSERT keeps the test body from running against a
    // device that does not exist.
    void SetUp() override {
        stavik_mem_init();
        for (auto& r : g_reports)
            stavik_ClearBACnetDataType(&r.value);
        g_reports.clear();
        g_objectsChanged = g_revisionChanged = 0;
        ASSERT_TRUE(start(kDevice));
        // The setter takes a function without parameters for every kind of callback, so the cast
        // switches off type checking. The parameter list of OnProperty has to match what the stack
        // passes, and the compiler will not notice a difference.
        stavik_set_callback(STAVIK_CALLBACK_PROPERTY_CHANGED, reinterpret_cast<void (*)(void)>(OnProperty));
        stavik_set_callback(STAVIK_CALLBACK_OBJECTS_CHANGED, OnObjects);
        stavik_set_callback(STAVIK_CALLBACK_DEVICE_CHANGED, OnRevision);
    }
    // The device goes first because it still uses stack memory. The socket exists only if the test
    // called request().
    void TearDown() override {
        stavik_destroy();
        stavik_mem_term();
        if (sock >= 0)
            ::close(sock);
    }
    // Tries up to 20 random ports from 20000 to 59999, since another process may hold any one of
    // them. The member port keeps the last number tried, which after success is the one request()
    // sends to.
    bool start(int32_t instance) {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 20; ++attempt) {
            port = 20000 + static_cast<int>(random() % 40000);
            if (startOn(instance, "TYPE=BACNETIP;NETWORK=1;UDPPORT=" + std::to_string(port) +
                                      ";IPADDRESS=127.0.0.1;SUBNETMASK=255.0.0.0;") == 0)
                return true;
        }
        return false;
    }
    // Makes one start attempt and returns the result of stavik_init, where 0 means started. It
    // leaves the member port alone, so a caller with its own connect string must keep the two in
    // step. The error text is empty when the port reports no error.
    int startOn(int32_t instance, const std::string& connect, std::string* error = nullptr) {
        StavikInitParams params{};
        params.device_instance = instance;
        char* cs = stavik_allocate_connect_string(params.ports, 0, STAVIK_CONNECT_STRING_SIZE);
        std::snprintf(cs, STAVIK_CONNECT_STRING_SIZE, "%s", connect.c_str());
        const int result = stavik_init(&params);
        // The text lives in the ports array, so it is copied out before that array is handed to
        // the destroy call.
        if (error)
            *error = params.ports[0].error ? params.ports[0].error_text : "";
        stavik_destroy_connect_strings(params.ports);
        return result;
    }
    // The texts are taken by value because the C function wants writable char pointers, and the
    // copies live until it returns. Results come back in the order of the texts.
    std::vector<int32_t> insert(std::vector<std::string> texts) {
        std::vector<char*> ptrs;
        for (auto& t : texts)
            ptrs.push_back(t.data());
        // Results start at -7 so that an entry the call never fills cannot pass for a success,
        // which is 0.
        std::vector<int32_t> results(texts.size(), -7);
        stavik_insert_object(ptrs.data(), results.data(), static_cast<int>(ptrs.size()));
        return results;
    }
    // The table gets FreeValue as its release function, so callers delete the list and do not free
    // the elements themselves.
    StavikTable* valueList() { return stavik_st_create(112, FreeValue, 1, CompareValues, 0, 0); }
    // Returns the element as it sits in the table. The pointer stays usable until the list is
    // deleted, which lets a test change the value and write the same list again. An index of -1
    // addresses the whole property, as the read of the priority array shows.
    StavikPropertyValue* add(StavikTable* list, int32_t type, int32_t instance, int32_t property, int32_t index = -1) {
        auto* e = static_cast<StavikPropertyValue*>(stavik_malloc(sizeof(StavikPropertyValue)));
        *e = StavikPropertyValue{type, instance, property, index, 8, kDevice, {}, {}, 0, STAVIK_PV_NOT_DONE, 3, {}, 5, 600, 0, 0.1f, {}};
        return static_cast<StavikPropertyValue*>(stavik_st_insert(list, e, 0, 0));
    }
    // Reads through a list of one element. The value is copied before the list is deleted, because
    // the element goes with the list. The caller owns the copy and must clear it when it holds a
    // string, list or array; numbers need no clearing.
    BACnetData read(int32_t type, int32_t instance, int32_t property, uint32_t* error = nullptr) {
        StavikTable* list = valueList();
        StavikPropertyValue* e = add(list, type, instance, property);
        stavik_object_read_properties_ex(list, 0);
        BACnetData copy{};
        stavik_access_BACnetData(&copy, &e->value, -1, 1);
        if (error)
            *error = e->error;
        stavik_st_delete(list);
        return copy;
    }
    // Gives an empty string both for a value that is not text and for text without data, so it
    // cannot tell a failed read from an empty name.
    std::string readText(int32_t type, int32_t instance, int32_t property) {
        BACnetData v = read(type, instance, property);
        std::string text = v.tag == STAVIK_TYPE_CHARACTER_STRING && v.u.string.data ? v.u.string.data : "";
        stavik_ClearBACnetDataType(&v);
        return text;
    }
    // The value is assigned without a deep copy and then belongs to the list. That suits the
    // numbers passed here; a value with memory of its own must not be used by the caller
    // afterwards. Writing an unchanged value also counts as success.
    void programWrite(int32_t type, int32_t instance, int32_t property, BACnetData value) {
        StavikTable* list = valueList();
        add(list, type, instance, property)->value = value;
        EXPECT_EQ(stavik_object_write_properties_ex(list, 0), 0);
        stavik_st_delete(list);
    }
    // One confirmed request over UDP; gives the reply APDU.
    std::vector<uint8_t> request(const std::vector<uint8_t>& apdu) {
        // The socket is opened on first use and then kept, so the device sees one peer address
        // throughout a test. COV notifications depend on this, as they go to the address that
        // subscribed. Binding without a port number lets the system choose one.
        if (sock < 0) {
            sock = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        // BACnet/IP header with an empty length field, then the network layer's version and its
        // "reply expected" flag.
        std::vector<uint8_t> frame = {0x81, 0x0A, 0, 0, 0x01, 0x04};
        frame.insert(frame.end(), apdu.begin(), apdu.end());
        // The length counts the whole frame, high byte first. A 15-byte APDU makes 21 bytes, so
        // the field becomes 0x00 0x15.
        frame[2] = static_cast<uint8_t>(frame.size() >> 8);
        frame[3] = static_cast<uint8_t>(frame.size());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(sock, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{sock, POLLIN, 0};
        // A request without an answer ends after two seconds as an empty vector instead of hanging
        // the test.
        if (::poll(&p, 1, 2000) != 1)
            return {};
        uint8_t buffer[1600];
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        // Drops the same six header bytes that were put in front of the request. This holds only
        // for replies without routing fields in the network header; a frame of six bytes or fewer
        // counts as no reply.
        return n > 6 ? std::vector<uint8_t>(buffer + 6, buffer + n) : std::vector<uint8_t>{};
    }

    int port = 0;
    int sock = -1;
};

BACnetData Real(float f) {
    BACnetData d{};
    d.tag = STAVIK_TYPE_REAL;
    d.u.real = f;
    return d;
}

BACnetData Enum(uint32_t e) {
    BACnetData d{};
    d.tag = STAVIK_TYPE_ENUMERATED;
    d.u.enumerated = e;
    return d;
}

TEST_F(CapiTest, PortsThatCannotStartFailWithAClearText) {
    std::string error;
    // The fixture's device is still running here, so the refusal comes from that and not from the
    // port.
    EXPECT_NE(startOn(1, "TYPE=BACNETIP;UDPPORT=1;"), 0) << "a second device while one runs";
    stavik_destroy();
    // The address is one the test machine is not expected to own, so the UDP port cannot be bound
    // to it.
    EXPECT_NE(startOn(1, "TYPE=BACNETIP;NETWORK=1;UDPPORT=" + std::to_string(port) + ";IPADDRESS=10.255.255.254;",
                      &error), 0);
    EXPECT_FALSE(error.empty());
    // BACnet instance numbers have 22 bits, so 5000000 does not fit. The message still arrives
    // through the error text of port 0, although the port settings are not at fault.
    EXPECT_NE(startOn(5000000, "TYPE=BACNETIP;UDPPORT=0;IPADDRESS=127.0.0.1;", &error), 0);
    EXPECT_NE(error.find("out of range"), std::string::npos) << error;
    ASSERT_TRUE(start(kDevice)) << "the stack starts again after failures";
    EXPECT_EQ(stavik_device_id(), kDevice);
}

TEST_F(CapiTest, CreationTextsKeepExistingObjectsAndRefuseTakenNames) {
    const std::string d = std::to_string(kDevice);
    // The name runs up to the last semicolon of the text, so semicolons inside it are kept.
    EXPECT_EQ(insert({d + ";2;1;Boiler;", d + ";2;2;Pump;", d + ";0;5;Name;with;semicolons;"}),
              (std::vector<int32_t>{0, 0, 0}));
    EXPECT_GE(g_objectsChanged, 1);
    // Written before the second round so that a replaced object would show: a new 2:1 would no
    // longer read 21.5.
    programWrite(2, 1, prop::kPresentValue, Real(21.5f));
    const std::vector<int32_t> second = insert({
        d + ";2;1;Boiler renamed;", // the existing object stays as it is
        d + ";2;3;Pump;",           // the name belongs to 2:2
        d + ";2;4;",                // no name
        "99;2;5;Other device;",
        d + ";77;1;Unknown type;",
        d + ";2;x;Bad number;",
    });
    // Creating an object that already exists succeeds without applying the new name, so a program
    // can send its full list again after a restart.
    EXPECT_EQ(second[0], 0);
    EXPECT_EQ(second[1], error_code::kDuplicateName);
    for (size_t i = 2; i < second.size(); ++i)
        EXPECT_NE(second[i], 0) << i;
    EXPECT_EQ(read(2, 1, prop::kPresentValue).u.real, 21.5f);
    EXPECT_EQ(readText(2, 1, prop::kObjectName), "Boiler");
    EXPECT_EQ(readText(0, 5, prop::kObjectName), "Name;with;semicolons");
    uint32_t error = 0;
    // The refused name must not leave a half-made object behind.
    read(2, 3, prop::kPresentValue, &error);
    // The error word carries the error class in its upper 16 bits and the code in the lower 16;
    // class 1 is "object".
    EXPECT_EQ(error, (1u << 16) | error_code::kUnknownObject);
}

TEST_F(CapiTest, ProgramWritesAreReportedOnlyWhenTheyChangeAndNeverForwarded) {
    insert({std::to_string(kDevice) + ";2;7;AV 7;"});
    programWrite(2, 7, prop::kReliability, Enum(0)); // already 0
    programWrite(2, 7, prop::kPresentValue, Real(1.0f));
    programWrite(2, 7, prop::kPresentValue, Real(1.0f));
    programWrite(2, 7, prop::kReliability, Enum(7));
    // Four writes give two reports: the first reliability write and the second 1.0 change nothing.
    // ASSERT is used because the next lines index the vector.
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].property, prop::kPresentValue);
    EXPECT_EQ(g_reports[1].property, prop::kReliability);
    for (const auto& r : g_reports)
        EXPECT_FALSE(r.forward);
}

// One list per call, as the update pass makes it: every report carries the
// value of its own element, call after call, and a COV subscriber hears of
// the program's change while nobody else costs anything.
TEST_F(CapiTest, ProgramWritesReportTheirValuesAndReachCovSubscribers) {
    insert({std::to_string(kDevice) + ";2;1;AV 1;", std::to_string(kDevice) + ";2;2;AV 2;"});
    StavikTable* list = valueList();
    StavikPropertyValue* pv1 = add(list, 2, 1, prop::kPresentValue);
    StavikPropertyValue* pv2 = add(list, 2, 2, prop::kPresentValue);
    // The same list is written twice with new values: 1.5 and 2.5, then 3.5 and 4.5. Each differs
    // from the value before it, so both elements have to be reported on both passes.
    for (const float base : {1.5f, 3.5f}) {
        // Clearing the vector alone is enough here, as REAL values own no memory.
        g_reports.clear();
        pv1->value = Real(base);
        pv2->value = Real(base + 1.0f);
        ASSERT_EQ(stavik_object_write_properties_ex(list, 0), 0);
        ASSERT_EQ(g_reports.size(), 2u) << base;
        EXPECT_EQ(g_reports[0].instance, 1);
        EXPECT_EQ(g_reports[0].value.u.real, base);
        EXPECT_EQ(g_reports[1].instance, 2);
        EXPECT_EQ(g_reports[1].value.u.real, base + 1.0f);
    }

    // SubscribeCOV AV 1, process 1, unconfirmed, 60 s
    const std::vector<uint8_t> subscribe = {0x00, 0x05, 0x07, 0x05, 0x09, 0x01, 0x1C, 0x00,
                                            0x80, 0x00, 0x01, 0x29, 0x00, 0x39, 0x3C};
    // A SimpleAck repeats the invoke id, 7, and the service number, 5, of the request.
    ASSERT_EQ(request(subscribe), (std::vector<uint8_t>{0x20, 0x07, 0x05}));
    // Waits for a frame the device sends unasked, on the socket that request() opened. It strips
    // the six header bytes in the same way and gives an empty vector after two seconds of silence.
    auto next = [&] {
        pollfd p{sock, POLLIN, 0};
        uint8_t buffer[1600];
        const ssize_t n = ::poll(&p, 1, 2000) == 1 ? ::recv(sock, buffer, sizeof buffer, 0) : 0;
        return n > 6 ? std::vector<uint8_t>(buffer + 6, buffer + n) : std::vector<uint8_t>{};
    };
    // This one must be taken off the socket before the next write, or it would be mistaken for the
    // notification of the change.
    const std::vector<uint8_t> initial = next();
    ASSERT_GE(initial.size(), 2u);
    EXPECT_EQ(initial[1], 0x02); // the first notification follows the subscription
    // Only AV 1 moves, from 3.5 to 10; the second element still carries 4.5 and is written again
    // unchanged.
    pv1->value = Real(10.0f);
    ASSERT_EQ(stavik_object_write_properties_ex(list, 0), 0);
    const std::vector<uint8_t> changed = next();
    const std::vector<uint8_t> ten = {0x44, 0x41, 0x20, 0x00, 0x00}; // REAL 10.0
    ASSERT_GE(changed.size(), 2u);
    EXPECT_EQ(changed[0], 0x10);
    EXPECT_EQ(changed[1], 0x02);
    // Searching for the encoded value keeps the test independent of the fields in front of it,
    // such as the time remaining.
    EXPECT_NE(std::search(changed.begin(), changed.end(), ten.begin(), ten.end()), changed.end());
    stavik_st_delete(list);
}

TEST_F(CapiTest, AWorkstationsCommandIsForwardedWithStatusZero) {
    insert({std::to_string(kDevice) + ";1;3;AO 3;"});
    // WriteProperty AO 3 present value 12.5 at priority 8
    const std::vector<uint8_t> write = {0x00, 0x05, 0x01, 0x0F, 0x0C, 0x00, 0x40, 0x00, 0x03, 0x19, 0x55,
                                        0x3E, 0x44, 0x41, 0x48, 0x00, 0x00, 0x3F, 0x49, 0x08};
    EXPECT_EQ(request(write), (std::vector<uint8_t>{0x20, 0x01, 0x0F}));
    // The command must be reported exactly once, and before the acknowledgement has been read
    // here.
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].type, 1);
    EXPECT_EQ(g_reports[0].instance, 3);
    EXPECT_EQ(g_reports[0].property, prop::kPresentValue);
    EXPECT_TRUE(g_reports[0].forward);
    EXPECT_EQ(g_reports[0].status, 0);
    EXPECT_EQ(g_reports[0].value.u.real, 12.5f);
    // the program's feedback shows without entering the priority array
    programWrite(1, 3, prop::kPresentValue, Real(12.0f));
    // Present_Value now shows the feedback of 12.0, while slot 8 of the priority array still holds
    // the commanded 12.5.
    EXPECT_EQ(read(1, 3, prop::kPresentValue).u.real, 12.0f);
    BACnetData array = read(1, 3, prop::kPriorityArray);
    ASSERT_EQ(array.tag, STAVIK_TYPE_PRIORITY_ARRAY);
    // The array counts from zero, so priority 8 is element 7.
    EXPECT_EQ(array.u.list.elements[7].u.real, 12.5f);
    stavik_ClearBACnetDataType(&array);
    // a refused write reports nothing
    const std::vector<uint8_t> refused = {0x00, 0x05, 0x02, 0x0F, 0x0C, 0x00, 0x40, 0x00, 0x03, 0x19, 0x4F,
                                          0x3E, 0x91, 0x01, 0x3F};
    // Property 0x4F is Object_Type, which cannot be written; 0x50 opens an Error PDU.
    EXPECT_EQ(request(refused)[0], 0x50);
    EXPECT_EQ(g_reports.size(), 2u); // the program's own change above, nothing more
}

TEST_F(CapiTest, TheProgramRefusesWorkstationWritesOfAProperty) {
    insert({std::to_string(kDevice) + ";1;3;AO 3;"});
    // The last field of each entry receives the result. It starts at 7, a value the checks never
    // expect, so an entry left unprocessed is noticed.
    StavikWriteRefusal refusals[] = {
        {1, 3, prop::kPresentValue, 2, 40, 7},   // write-access-denied
        {1, 4, prop::kPresentValue, 2, 40, 7},   // no such object
        {1, 3, prop::kDescription, 300, 40, 7},  // no such error class
    };
    // One bad entry makes the whole call return -1, yet the good entries still take effect: the
    // first one reports 0, and the request below is refused because of it.
    EXPECT_EQ(stavik_refuse_network_writes(kDevice, refusals, 3), -1);
    EXPECT_EQ(refusals[0].result, 0);
    EXPECT_EQ(refusals[1].result, -1);
    EXPECT_EQ(refusals[2].result, -1);
    // The entry itself is acceptable and succeeds further down for the right device; here only the
    // device number is wrong.
    StavikWriteRefusal otherDevice{1, 3, prop::kPresentValue, -1, 0, 7};
    EXPECT_EQ(stavik_refuse_network_writes(kDevice + 1, &otherDevice, 1), -1);
    EXPECT_EQ(otherDevice.result, -1);

    // WriteProperty AO 3 present value 12.5 at priority 8
    const std::vector<uint8_t> write = {0x00, 0x05, 0x01, 0x0F, 0x0C, 0x00, 0x40, 0x00, 0x03, 0x19, 0x55,
                                        0x3E, 0x44, 0x41, 0x48, 0x00, 0x00, 0x3F, 0x49, 0x08};
    // The error class and code given in the refusal, 2 and 40, go out as two enumerated values
    // after the invoke id and service number.
    EXPECT_EQ(request(write), (std::vector<uint8_t>{0x50, 0x01, 0x0F, 0x91, 0x02, 0x91, 40}));
    EXPECT_TRUE(g_reports.empty());
    // the program's own value is taken
    programWrite(1, 3, prop::kPresentValue, Real(2.0f));
    EXPECT_EQ(read(1, 3, prop::kPresentValue).u.real, 2.0f);

    // An error class of -1 lifts the refusal for that property.
    StavikWriteRefusal lift{1, 3, prop::kPresentValue, -1, 0, 7};
    EXPECT_EQ(stavik_refuse_network_writes(kDevice, &lift, 1), 0);
    EXPECT_EQ(lift.result, 0);
    std::vector<uint8_t> again = write;
    again[2] = 0x02; // a new invoke id: not the repeat of the refused request
    // The same write now gets a SimpleAck with the new invoke id.
    EXPECT_EQ(request(again), (std::vector<uint8_t>{0x20, 0x02, 0x0F}));
}

TEST_F(CapiTest, RecordsRoundTripThroughTheDevice) {
    // With stavik_object_free_ex as release function the table owns its records, so deleting it
    // frees them and the names attached to them.
    StavikTable* table = stavik_st_create(104, stavik_object_free_ex, 1, CompareRecords, 0, 0);
    StavikObjectKey deviceKey{kDevice, 8, kDevice}, fileKey{kDevice, 10, 2}, outputKey{kDevice, 4, 9};
    StavikObject* device = stavik_object_alloc_ex(&deviceKey);
    // The name comes from stavik_malloc because the table's release function frees it later. Its
    // eight bytes are the seven letters of "Gateway" and the terminator, and the length field
    // counts the terminator too.
    device->object_name.data = static_cast<char*>(stavik_malloc(8));
    std::memcpy(device->object_name.data, "Gateway", 8);
    device->object_name.length = 8;
    StavikPropertyBlock* block = stavik_object_property_block(device);
    block->apdu_timeout = 2000;
    block->apdu_retries = 5;
    stavik_st_insert(table, device, 0, 0);
    stavik_st_insert(table, stavik_object_alloc_ex(&fileKey), 0, 0); // no name: one is given
    StavikObject* output = stavik_object_alloc_ex(&outputKey);
    BACnetData active = Enum(1);
    stavik_property_set(stavik_object_property_block(output), prop::kRelinquishDefault, &active);
    stavik_st_insert(table, output, 0, 0);
    EXPECT_EQ(stavik_object_create_multi_ex(table), 0);
    // Deleting the records before the reads shows that the device kept its own copies.
    stavik_st_delete(table);

    EXPECT_EQ(readText(8, kDevice, prop::kObjectName), "Gateway");
    EXPECT_EQ(read(8, kDevice, prop::kApduTimeout).u.unsigned_value, 2000u);
    EXPECT_EQ(read(4, 9, prop::kRelinquishDefault).u.enumerated, 1u);
    BACnetData list = read(8, kDevice, prop::kObjectList);
    ASSERT_EQ(list.tag, STAVIK_TYPE_LIST_OBJECT_ID);
    // The device itself, the file and the binary output. The file is counted although its record
    // had no name.
    EXPECT_EQ(list.u.list.count, 3u);
    stavik_ClearBACnetDataType(&list);
    BACnetData hosted = read(8, kDevice, prop::kHostedDevices);
    EXPECT_EQ(hosted.tag, STAVIK_TYPE_LIST_OBJECT_ID);
    EXPECT_EQ(hosted.u.list.count, 0u);

    StavikTable* fill = stavik_st_create(104, stavik_object_free_ex, 1, CompareRecords, 0, 0);
    StavikObjectKey missingKey{kDevice, 2, 99};
    // These records carry only their keys; stavik_object_get_multi_ex fills in the rest.
    for (const StavikObjectKey* k : {&deviceKey, &outputKey, &missingKey})
        stavik_st_insert(fill, stavik_object_alloc_ex(k), 0, 0);
    // An unknown object does not fail the call as a whole. Each record says in its status how it
    // fared, so a caller has to look at every one.
    EXPECT_EQ(stavik_object_get_multi_ex(fill), 0);
    // Records are recognised by type and instance, since the table sorts them with CompareRecords
    // and not by order of insertion.
    for (int i = 0; i < stavik_st_size(fill); ++i) {
        auto* r = static_cast<StavikObject*>(stavik_item_by_index(fill, 0, i));
        if (r->object_type == 8) {
            EXPECT_EQ(r->status, kRecordDevice);
            EXPECT_EQ(r->properties->apdu_retries, 5u);
        } else if (r->object_instance == 99) {
            EXPECT_EQ(r->status, kRecordUnknownObject);
        } else {
            EXPECT_EQ(r->status, 0u);
            // The name given to a nameless object is built from its type and instance, here 4 and
            // 9.
            EXPECT_STREQ(r->object_name.data, "Object 4 9");
            // The lookup gives null for a property the record does not hold, so the pointer is
            // checked before use.
            const BACnetData* rd = stavik_property_find(r->properties, prop::kRelinquishDefault);
            ASSERT_NE(rd, nullptr);
            EXPECT_EQ(rd->u.enumerated, 1u);
        }
    }
    stavik_st_delete(fill);
}

TEST_F(CapiTest, DeviceRecordOfNoApduRetriesKeepsNone) {
    StavikTable* table = stavik_st_create(104, stavik_object_free_ex, 1, CompareRecords, 0, 0);
    StavikObjectKey deviceKey{kDevice, 8, kDevice};
    StavikObject* device = stavik_object_alloc_ex(&deviceKey);
    StavikPropertyBlock* block = stavik_object_property_block(device);
    block->apdu_timeout = 3000;
    block->apdu_segment_timeout = 2000;
    // Zero is a real setting and must not be taken for "not given" and replaced by a default.
    block->apdu_retries = 0;
    stavik_st_insert(table, device, 0, 0);
    EXPECT_EQ(stavik_object_create_multi_ex(table), 0);
    stavik_st_delete(table);
    EXPECT_EQ(read(8, kDevice, prop::kNumberOfApduRetries).u.unsigned_value, 0u);
    EXPECT_EQ(read(8, kDevice, prop::kApduTimeout).u.unsigned_value, 3000u);
}

TEST_F(CapiTest, DeletionRemovesTheObjectAndReportsIt) {
    insert({std::to_string(kDevice) + ";5;1;BV 1;"});
    // The creation above may already have raised both counters, so the checks below look at the
    // difference: one deletion adds exactly one to each.
    const int before = g_objectsChanged, revisions = g_revisionChanged;
    StavikTable* table = stavik_st_create(104, stavik_object_free_ex, 1, CompareRecords, 0, 0);
    StavikObjectKey key{kDevice, 5, 1}, missing{kDevice, 5, 2};
    stavik_st_insert(table, stavik_object_alloc_ex(&key), 0, 0);
    EXPECT_EQ(stavik_object_delete_multi_ex(table), 0);
    EXPECT_EQ(g_objectsChanged, before + 1);
    EXPECT_EQ(g_revisionChanged, revisions + 1);
    // The table is emptied first, so the second deletion names only the object that does not exist
    // and its failure has a single cause.
    stavik_st_remove_all(table);
    stavik_st_insert(table, stavik_object_alloc_ex(&missing), 0, 0);
    EXPECT_NE(stavik_object_delete_multi_ex(table), 0);
    stavik_st_delete(table);
    uint32_t error = 0;
    read(5, 1, prop::kPresentValue, &error);
    EXPECT_NE(error, 0u);
}

TEST_F(CapiTest, TheStackLogTracesFramesAndServices) {
    // Log path and trace settings are start parameters, and a second device is refused while one
    // runs, so the fixture's device has to go first.
    stavik_destroy();
    // The process id keeps test runs at the same time from sharing a log file.
    const std::string path = ::testing::TempDir() + "stavik_log_" + std::to_string(::getpid()) + ".txt";
    std::remove(path.c_str());
    StavikInitParams params{};
    params.device_instance = kDevice;
    params.log_path = path.c_str();
    std::memset(params.trace, 255, sizeof params.trace);
    char* cs = stavik_allocate_connect_string(params.ports, 0, STAVIK_CONNECT_STRING_SIZE);
    // Takes the fixture's port again because request() sends to that member.
    std::snprintf(cs, STAVIK_CONNECT_STRING_SIZE, "TYPE=BACNETIP;UDPPORT=%d;IPADDRESS=127.0.0.1;", port);
    ASSERT_EQ(stavik_init(&params), 0);
    stavik_destroy_connect_strings(params.ports);
    // ReadProperty of the device's Object_Name, then a service nobody serves
    request({0x00, 0x05, 0x01, 0x0C, 0x0C, 0x02, 0x00, 0x10, 0xE1, 0x19, 0x4D});
    request({0x00, 0x05, 0x02, 0x1A});
    // Stopping the device before reading gives the log its closing "device stopped" line, which is
    // checked below.
    stavik_destroy();
    std::ifstream in(path);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The peer's address is matched only up to the colon, as its port is chosen by the system and
    // differs on each run.
    for (const char* expected : {"FRAME", "recv ConfirmedRequest ReadProperty invoke 1",
                                 "ReadProperty invoke 1 from port 0 mac 127.0.0.1:", "ComplexAck of",
                                 "ReadRange from", "rejected", "device stopped"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    std::remove(path.c_str());
    // Leaves a running device behind for TearDown to destroy.
    ASSERT_TRUE(start(kDevice));
}

TEST_F(CapiTest, ReinitializeOfTheOwnDeviceIsCarriedOutAtOnce) {
    StavikReinitializeRequest request{};
    request.target_device = kDevice;
    request.reinitialized_state = 5;
    EXPECT_EQ(reinitialize_device(&request), 0);
    // Nothing is left pending for the own device, so the caller has the outcome as soon as the
    // call returns.
    EXPECT_EQ(request.pending, 0);
    // No device 7 runs here, so the same request has to fail.
    request.target_device = 7;
    EXPECT_NE(reinitialize_device(&request), 0);
    stavik_ClearReinitializeDeviceRequest(&request);
}

} // namespace
