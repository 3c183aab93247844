// Who-Is, Who-Has, SubscribeCOV and its notifications, communication
// control, reinitialize, time synchronisation and file access.
#include "service_fixture.h"

#include <filesystem>
#include <fstream>

#include "codec/bacnet_enums.h"
#include "services/atomic_file.h"
#include "services/device_control.h"
#include "services/discovery.h"
#include "services/read_property.h"
#include "services/write_property.h"

namespace stavik::test {
namespace {

using Kind = ServiceReply::Kind;

// The cases bracket the device's instance: 1234 to 1234 must hit, while 0 to 1233 and 1235 to
// 4194303 stop one short of it on either side. An empty request has no limits and so matches.
// Who-Is is unconfirmed, so a malformed range shows as silence and not as an error.
TEST_F(ServiceTest, WhoIsAnswersOnlyInsideItsRange) {
    struct Case {
        std::vector<uint8_t> request;
        bool answered;
    };
    const Case cases[] = {
        {{}, true},
        {Req().u(0, 1234).u(1, 1234), true},
        {Req().u(0, 0).u(1, 1233), false},
        {Req().u(0, 1235).u(1, 4194303), false},
        {Req().u(0, 1), false},            // low without high
        {Req().u(0, 1).u(1, 5000000), false}, // beyond the instance range
    };
    for (const auto& c : cases) {
        host.sent.clear();
        run(HandleWhoIs, c.request);
        // A hit is answered twice, first by broadcast and then straight to the requester, so the
        // order in host.sent matters to the checks below.
        ASSERT_EQ(host.sent.size(), c.answered ? 2u : 0u) << c.request.size();
        if (c.answered) {
            std::vector<uint8_t> iam;
            EncodeIAm(db, iam);
            for (const auto& sent : host.sent) {
                EXPECT_EQ(sent.service, service::kIAm);
                EXPECT_EQ(sent.data, iam);
            }
            EXPECT_TRUE(host.sent[0].to.isBroadcast());
            // The broadcast must use the port the request came from, not a fixed one.
            EXPECT_EQ(host.sent[0].to.port, source.port);
            EXPECT_EQ(host.sent[1].to, source);
        }
    }
}

TEST_F(ServiceTest, WhoHasFindsByIdentifierAndByName) {
    run(HandleWhoHas, Req().ctext(3, "obj-4"));
    ASSERT_EQ(host.sent.size(), 1u);
    codec::Reader r(host.sent[0].data);
    uint32_t t, i;
    std::string name;
    // I-Have carries the device identifier, the object identifier and the name in this order, so
    // the reads must follow it. Type 8 is the device, and type 4 with instance 1 is the object
    // named obj-4.
    ASSERT_TRUE(r.readAppObjectId(t, i) && t == 8 && i == kDevice);
    ASSERT_TRUE(r.readAppObjectId(t, i) && t == 4 && i == 1);
    ASSERT_TRUE(r.readAppCharacterString(name));
    EXPECT_EQ(name, "obj-4");
    host.sent.clear();
    run(HandleWhoHas, Req().oid(2, 3, 1));
    EXPECT_EQ(host.sent.size(), 1u);
    host.sent.clear();
    run(HandleWhoHas, Req().ctext(3, "nothing"));
    // The name exists here, but the range 1 to 2 leaves this device out, so it must stay silent.
    // Nothing is cleared between the two requests, so the one check below covers both.
    run(HandleWhoHas, Req().u(0, 1).u(1, 2).ctext(3, "obj-4")); // another device's range
    EXPECT_TRUE(host.sent.empty());
}

// Leaving out both confirmed and lifetime makes the request a cancellation, which is matched by
// process and object. A lifetime without confirmed is malformed, and the error test uses that on
// purpose. Lifetimes are in seconds, and 0 asks for one without end.
std::vector<uint8_t> Subscribe(uint32_t process, uint32_t type, uint32_t instance, std::optional<bool> confirmed,
                               std::optional<uint32_t> lifetime) {
    Req r;
    r.u(0, process).oid(1, type, instance);
    if (confirmed)
        r.boolean(2, *confirmed);
    if (lifetime)
        r.u(3, *lifetime);
    return r;
}

class CovTest : public ServiceTest {
protected:
    // Writes as the program and not as a network peer, without array index or priority. The object
    // must exist, because the result of find is dereferenced directly. The returned error has to
    // be empty, hence ASSERT_FALSE.
    void programWrite(uint32_t type, uint32_t instance, uint32_t property, const Value& v) {
        WriteOutcome outcome;
        ASSERT_FALSE(WritePropertyValue(db, *db.find(type, instance), property, kWholeProperty, v.raw(), 0,
                                        WriteOrigin::Program, outcome));
    }
    // Collecting has a side effect: what is returned counts as reported, so a second call without
    // a write in between gives 0. Call it once for each change under test.
    size_t notificationsFor(uint32_t type, uint32_t instance) {
        std::vector<CovNotification> out;
        host.cov.collect(db, codec::PackObjectId(type, instance), std::chrono::steady_clock::now(), out);
        return out.size();
    }
    // Takes the first notification owed to a new subscription, which is due even without a change.
    // It is handed out once, so a repeated call gives 0.
    size_t initial() {
        std::vector<CovNotification> out;
        host.cov.collectInitial(db, std::chrono::steady_clock::now(), out);
        return out.size();
    }
};

TEST_F(CovTest, NotifiesOnIncrementOnFlagsAndNotAfterCancel) {
    ASSERT_EQ(run(HandleSubscribeCov, Subscribe(1, 2, 1, false, 60)).kind, Kind::SimpleAck);
    EXPECT_EQ(initial(), 1u);
    EXPECT_EQ(initial(), 0u);
    programWrite(2, 1, prop::kCovIncrement, Value::Real(1.0f));
    // The increment is measured from the last reported value, not the last written one. 0 to 0.5
    // is below 1.0 and stays quiet; the next write moves only 0.5 further but stands 1.0 from the
    // reported 0.
    programWrite(2, 1, prop::kPresentValue, Value::Real(0.5f));
    EXPECT_EQ(notificationsFor(2, 1), 0u);
    programWrite(2, 1, prop::kPresentValue, Value::Real(1.0f)); // 1.0 from the last reported 0
    EXPECT_EQ(notificationsFor(2, 1), 1u);
    // The present value stays at 1.0 here, so the notification comes from the changed status flags
    // alone, which the increment doesn't hold back.
    programWrite(2, 1, prop::kReliability, Value::Enumerated(7)); // fault flag
    EXPECT_EQ(notificationsFor(2, 1), 1u);
    EXPECT_EQ(notificationsFor(2, 1), 0u);
    ASSERT_EQ(run(HandleSubscribeCov, Subscribe(1, 2, 1, std::nullopt, std::nullopt)).kind, Kind::SimpleAck);
    // A step of 49 is far above the increment, so silence can only come from the cancellation.
    programWrite(2, 1, prop::kPresentValue, Value::Real(50.0f));
    EXPECT_EQ(notificationsFor(2, 1), 0u);
    EXPECT_EQ(host.cov.size(), 0u);
}

TEST_F(CovTest, BinaryObjectsNotifyOnEveryChange) {
    ASSERT_EQ(run(HandleSubscribeCov, Subscribe(3, 5, 1, true, 0)).kind, Kind::SimpleAck);
    // Gets the first notification out of the way, so that the counts below come from writes alone.
    initial();
    programWrite(5, 1, prop::kPresentValue, Value::Enumerated(1));
    EXPECT_EQ(notificationsFor(5, 1), 1u);
    // Writing the value already held is no change, even for an object without an increment.
    programWrite(5, 1, prop::kPresentValue, Value::Enumerated(1));
    EXPECT_EQ(notificationsFor(5, 1), 0u);
}

TEST_F(CovTest, SubscriptionErrorsAndLifetime) {
    // Analog value 9 doesn't exist, while the device object in the next request exists but can't
    // be watched. The two need different error codes.
    EXPECT_EQ(run(HandleSubscribeCov, Subscribe(1, 2, 9, false, 60)).errorCode, error_code::kUnknownObject);
    EXPECT_EQ(run(HandleSubscribeCov, Subscribe(1, 8, kDevice, false, 60)).errorCode,
              error_code::kOptionalFunctionalityNotSupported);
    EXPECT_EQ(run(HandleSubscribeCov, Subscribe(1, 2, 1, std::nullopt, 60)).kind, Kind::Reject);
    ASSERT_EQ(run(HandleSubscribeCov, Subscribe(1, 2, 1, false, 1)).kind, Kind::SimpleAck);
    // The time is passed in, so a lifetime of 1 second is seen to end by claiming to be 2 seconds
    // ahead, without waiting.
    host.cov.expire(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    EXPECT_EQ(host.cov.size(), 0u);
}

TEST_F(CovTest, SubscribeCovPropertyWatchesOneProperty) {
    Req r;
    // Context tag 4 encloses the property reference, and tag 0 inside it is the property
    // identifier. Only Description is watched, so the write of the present value below must not
    // notify.
    r.u(0, 4).oid(1, 2, 1).boolean(2, false).u(3, 30).open(4).u(0, prop::kDescription).close(4);
    ASSERT_EQ(run(HandleSubscribeCovProperty, r).kind, Kind::SimpleAck);
    EXPECT_EQ(initial(), 1u);
    programWrite(2, 1, prop::kPresentValue, Value::Real(9));
    EXPECT_EQ(notificationsFor(2, 1), 0u);
    programWrite(2, 1, prop::kDescription, Value::Text("changed"));
    EXPECT_EQ(notificationsFor(2, 1), 1u);
    Req bad;
    bad.u(0, 4).oid(1, 2, 1).boolean(2, false).u(3, 30).open(4).u(0, 4000).close(4);
    EXPECT_EQ(run(HandleSubscribeCovProperty, bad).errorCode, error_code::kUnknownProperty);
}

TEST_F(ServiceTest, CommunicationControlAndReinitializeCheckThePassword) {
    host.secret = "opensesame";
    EXPECT_EQ(run(HandleDeviceCommunicationControl, Req().u(0, 5).u(1, 1).ctext(2, "wrong")).errorCode,
              error_code::kPasswordFailure);
    EXPECT_EQ(host.state, Communication::Enabled);
    EXPECT_EQ(run(HandleDeviceCommunicationControl, Req().u(0, 5).u(1, 1).ctext(2, "opensesame")).kind,
              Kind::SimpleAck);
    EXPECT_EQ(host.state, Communication::Disabled);
    EXPECT_EQ(host.stateMinutes, 5u);
    // No password is given, yet the reply is a reject and not a password failure: the value 3 is
    // refused before the password is looked at.
    EXPECT_EQ(run(HandleDeviceCommunicationControl, Req().u(1, 3)).reason, reject_reason::kUndefinedEnumeration);
    EXPECT_EQ(run(HandleReinitializeDevice, Req().u(0, 1)).errorCode, error_code::kPasswordFailure);
    EXPECT_EQ(run(HandleReinitializeDevice, Req().u(0, 1).ctext(1, "opensesame")).kind, Kind::SimpleAck);
    EXPECT_EQ(run(HandleReinitializeDevice, Req().u(0, 4).ctext(1, "opensesame")).errorCode,
              error_code::kOptionalFunctionalityNotSupported);
    // Three requests were made, but only the one with the right password and a supported state may
    // reach the host.
    EXPECT_EQ(host.reinitialized, std::vector<uint32_t>{1});
}

TEST_F(ServiceTest, TimeSynchronizationMovesTheDeviceClockOnly) {
    std::vector<uint8_t> request;
    codec::Writer w(request);
    // BACnet years count from 1900, so 90 is 1990, and the last date field is the weekday, 5 for
    // Friday.
    w.appDate({90, 6, 15, 5});
    w.appTime({12, 0, 0, 0});
    run(HandleUtcTimeSynchronization, request);
    const auto shown = std::chrono::system_clock::to_time_t(db.now());
    EXPECT_NEAR(static_cast<double>(shown), 645451200.0, 5.0); // 1990-06-15 12:00 UTC
    // The system clock must still be ahead of the device's, which shows that the request didn't
    // set the host's own time.
    EXPECT_GT(std::chrono::system_clock::now().time_since_epoch().count(), db.now().time_since_epoch().count());
    // 0xA4 and 0xB4 tag a date and a time of four octets each. A year of 0xFF is unspecified and
    // gives no instant to set, so the clock may only run on by the moments the call takes.
    std::vector<uint8_t> bad = {0xA4, 0xFF, 0x01, 0x01, 0x01, 0xB4, 0, 0, 0, 0}; // any year
    const auto before = db.now();
    run(HandleTimeSynchronization, bad);
    EXPECT_LT(std::chrono::abs(db.now() - before), std::chrono::seconds(5));
}

class FileTest : public ServiceTest {
protected:
    // The process id and test name in the directory keep parallel runs from sharing a file. The
    // object is file 1 (type 10), backed by ten octets.
    FileTest() {
        dir = std::filesystem::temp_directory_path() / ("stavik-file-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        path = (dir / "f.bin").string();
        std::ofstream(path, std::ios::binary) << "0123456789";
        BacnetObject* file = nullptr;
        db.create(object_type::kFile, 1, "file", &file);
        file->setFilePath(path);
    }
    ~FileTest() override { std::filesystem::remove_all(dir); }
    std::string contents() {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Builds a stream access, with the position and data inside tag 0. A start of -1 asks to
    // append.
    std::vector<uint8_t> writeRequest(int32_t start, const std::string& data) {
        std::vector<uint8_t> r;
        codec::Writer w(r);
        w.appObjectId(10, 1);
        w.opening(0);
        w.appSigned(start);
        w.appOctetString({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
        w.closing(0);
        return r;
    }
    std::filesystem::path dir;
    std::string path;
};

TEST_F(FileTest, ReadsStreamsAndRefusesBadPositions) {
    auto read = [&](int32_t start, uint32_t count) {
        std::vector<uint8_t> r;
        codec::Writer w(r);
        w.appObjectId(10, 1);
        w.opening(0);
        w.appSigned(start);
        w.appUnsigned(count);
        w.closing(0);
        return run(HandleAtomicReadFile, r);
    };
    ServiceReply tail = read(6, 100);
    ASSERT_EQ(tail.kind, Kind::ComplexAck);
    // 0x11 is true for end of file, 0x0E and 0x0F enclose the stream data, 0x31 0x06 is the start
    // position 6, and 0x64 announces 4 octets. So asking for 100 octets at 6 of 10 returns the 4
    // that are left.
    const std::vector<uint8_t> expected = {0x11, 0x0E, 0x31, 0x06, 0x64, '6', '7', '8', '9', 0x0F};
    EXPECT_EQ(tail.data, expected);
    EXPECT_EQ(read(0, 3).data[0], 0x10); // not at the end
    EXPECT_EQ(read(11, 1).errorCode, error_code::kInvalidFileStartPosition);
    EXPECT_EQ(read(-1, 1).errorCode, error_code::kInvalidFileStartPosition);
}

TEST_F(FileTest, WritesOnlyWhenNotReadOnly) {
    // The file object starts out read-only, so this write must fail and leave the contents alone
    // until the property is changed.
    EXPECT_EQ(run(HandleAtomicWriteFile, writeRequest(0, "xx")).errorCode, error_code::kFileAccessDenied);
    EXPECT_EQ(contents(), "0123456789");
    db.find(10, 1)->set(prop::kReadOnly, Value::Boolean(false));
    ServiceReply reply = run(HandleAtomicWriteFile, writeRequest(8, "ABCD"));
    ASSERT_EQ(reply.kind, Kind::ComplexAck);
    // The reply is the start position under context tag 0. Writing 4 octets at 8 replaces the last
    // two and extends the file from 10 to 12.
    EXPECT_EQ(reply.data, (std::vector<uint8_t>{0x09, 0x08}));
    EXPECT_EQ(contents(), "01234567ABCD");
    // For an append the reply names the position really used, 12, and not the -1 of the request.
    EXPECT_EQ(run(HandleAtomicWriteFile, writeRequest(-1, "!")).data, (std::vector<uint8_t>{0x09, 12}));
    EXPECT_EQ(contents(), "01234567ABCD!");
    EXPECT_EQ(run(HandleAtomicWriteFile, writeRequest(20, "gap")).errorCode, error_code::kInvalidFileStartPosition);
    // 12 octets plus the appended one make 13, so the refused write at 20 hasn't stretched the
    // file.
    EXPECT_EQ(AckValue(run(HandleReadProperty, ReadRequest(10, 1, prop::kFileSize))), Value::Unsigned(13));
}

} // namespace
} // namespace stavik::test
