// ReadProperty, ReadPropertyMultiple, WriteProperty and WritePropertyMultiple
// over the database, as a workstation sees them.
#include "service_fixture.h"

#include <limits>

#include "codec/bacnet_enums.h"
#include "services/read_property.h"
#include "services/write_property.h"

namespace stavik::test {
namespace {

using Kind = ServiceReply::Kind;

// Each row becomes one request through ReadRequest and run. Acked rows check only that an answer
// came; refused rows also pin the error class and code. Object instance 1 comes from the fixture,
// so instance 99 is sure to be missing.
TEST_F(ServiceTest, ReadPropertyAnswersAndRefuses) {
    struct Case {
        const char* what;
        uint32_t type, instance, property;
        // -1 leaves the index out of the request. Anything from 0 up is encoded, because 0 is a
        // real index that asks for the element count.
        int index;
        Kind kind;
        // Compared only in rows that expect an Error; the zeros in the ack rows are fillers.
        uint8_t errorClass, errorCode;
    };
    // Both out-of-range rows use the first index past the end: the priority array has 16 slots, so
    // 17 is refused, and the object list has 7 entries, so 8 is. An index on a property that is no
    // array gets its own code, 50 instead of 42.
    const Case cases[] = {
        {"present value", 2, 1, prop::kPresentValue, -1, Kind::ComplexAck, 0, 0},
        {"wildcard device", 8, kWildcardInstance, prop::kObjectName, -1, Kind::ComplexAck, 0, 0},
        {"unknown object", 2, 99, prop::kPresentValue, -1, Kind::Error, 1, 31},
        {"unknown property", 2, 1, prop::kPolarity, -1, Kind::Error, 2, 32},
        {"index on a scalar", 2, 1, prop::kPresentValue, 1, Kind::Error, 2, 50},
        {"index past the priority array", 1, 1, prop::kPriorityArray, 17, Kind::Error, 2, 42},
        {"index past the object list", 8, kDevice, prop::kObjectList, 8, Kind::Error, 2, 42},
        {"ALL is for RPM", 2, 1, prop::kAll, -1, Kind::Error, 2, 32},
    };
    for (const auto& c : cases) {
        const ServiceReply reply = run(HandleReadProperty, ReadRequest(c.type, c.instance, c.property, c.index));
        EXPECT_EQ(reply.kind, c.kind) << c.what;
        // EXPECT_EQ does not stop the loop, so a row with the wrong kind also shows which class
        // and code came back.
        if (c.kind == Kind::Error) {
            EXPECT_EQ(reply.errorClass, c.errorClass) << c.what;
            EXPECT_EQ(reply.errorCode, c.errorCode) << c.what;
        }
    }
}

// The same property gives different types by index: index 0 answers with an Unsigned count, index
// 1 and up with the element itself.
TEST_F(ServiceTest, ArrayIndexZeroIsTheCountAndElementsCountFromOne) {
    // Seven is the Device object plus the six objects of types 0 to 5 that the fixture creates.
    // Another object in the fixture changes this number and the index 8 used in the test above.
    EXPECT_EQ(AckValue(run(HandleReadProperty, ReadRequest(8, kDevice, prop::kObjectList, 0))), Value::Unsigned(7));
    EXPECT_EQ(AckValue(run(HandleReadProperty, ReadRequest(8, kDevice, prop::kObjectList, 1))),
              Value::ObjectId(8, kDevice));
    EXPECT_EQ(AckValue(run(HandleReadProperty, ReadRequest(1, 1, prop::kPriorityArray, 0))), Value::Unsigned(16));
    // No command has been written in this test, so slot 3 of the analog output reads as Null.
    EXPECT_TRUE(AckValue(run(HandleReadProperty, ReadRequest(1, 1, prop::kPriorityArray, 3))).isNull());
}

// A request that cannot be decoded is answered with Reject and a reason, not with Error, which the
// handlers use when the request is readable but cannot be met.
TEST_F(ServiceTest, MalformedReadsAreRejected) {
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        uint8_t reason;
    };
    // The wrong tag row opens with context tag 1 where tag 0 must come. The trailing data row is
    // complete after index 0 in tag 2, so tag 3 is one argument too many. The cut row announces
    // four bytes of object identifier but carries two.
    const Case cases[] = {
        {"empty", {}, reject_reason::kMissingRequiredParameter},
        {"no property", Req().oid(0, 2, 1), reject_reason::kMissingRequiredParameter},
        {"wrong tag", Req().oid(1, 2, 1).u(1, 85), reject_reason::kInvalidTag},
        {"trailing data", Req().oid(0, 2, 1).u(1, 85).u(2, 0).u(3, 1), reject_reason::kTooManyArguments},
        {"cut object id", {0x0C, 0x00, 0x80}, reject_reason::kInvalidTag},
    };
    for (const auto& c : cases) {
        const ServiceReply reply = run(HandleReadProperty, c.request);
        EXPECT_EQ(reply.kind, Kind::Reject) << c.what;
        EXPECT_EQ(reply.reason, c.reason) << c.what;
    }
}

// Property identifiers in one ReadAccessResult, with whether each had an error.
std::vector<std::pair<uint32_t, bool>> ResultsOf(const ServiceReply& reply) {
    std::vector<std::pair<uint32_t, bool>> out;
    codec::Reader r(reply.data);
    uint32_t t, i;
    // EXPECT_TRUE records a bad start as a test failure but does not return, so the loop below
    // must cope with a reader that has already failed.
    EXPECT_TRUE(r.readContextObjectId(0, t, i) && r.expectOpening(1));
    // The loop ends at the closing tag of the result list. The ok() check ends it for a reply that
    // is cut short, where that tag never comes.
    while (!r.nextIsClosing(1) && r.ok()) {
        uint32_t id;
        r.readContextEnumerated(2, id);
        // An array index may stand between the identifier and the result. It has to be read past,
        // or the test for tag 5 below would look at the wrong tag.
        if (r.nextIsContext(3)) {
            uint32_t idx;
            r.readContextUnsigned(3, idx);
        }
        // Each result holds either a value in tag 4 or an error in tag 5, so the opening tag alone
        // tells which it is.
        const bool error = r.nextIsOpening(5);
        std::span<const uint8_t> inner;
        r.expectOpening(error ? 5 : 4);
        // The content is not looked at, but reading it moves the reader past the closing tag to
        // the next identifier or to the end of the list.
        r.readEnclosed(error ? 5 : 4, inner);
        out.emplace_back(id, error);
    }
    return out;
}

// ALL, REQUIRED and OPTIONAL are expanded by the handler into single properties, so the tests
// count and compare the identifiers that come back.
TEST_F(ServiceTest, ReadPropertyMultipleSelections) {
    // Asks analog output 1 for one special identifier and returns the list it was expanded to.
    auto select = [&](uint32_t which) {
        return ResultsOf(run(HandleReadPropertyMultiple, Req().oid(0, 1, 1).open(1).u(0, which).close(1)));
    };
    const auto all = select(prop::kAll), required = select(prop::kRequired), optional = select(prop::kOptional);
    // Compares sizes only: a property listed under both REQUIRED and OPTIONAL, or under neither,
    // would upset the sum.
    EXPECT_EQ(all.size(), required.size() + optional.size());
    EXPECT_EQ(required.size(), 11u); // analog output: identity, value, flags, state, service, units, array, default, list
    // A property that ALL names must also be readable; an error here means the expansion lists
    // something the object cannot answer.
    for (const auto& [id, error] : all)
        EXPECT_FALSE(error) << id;

    // An unknown property, 4000, takes its place in the list as an error, and the property before
    // it is still answered.
    const auto mixed = ResultsOf(run(HandleReadPropertyMultiple,
                                     Req().oid(0, 2, 1).open(1).u(0, prop::kPresentValue).u(0, 4000).close(1)));
    EXPECT_EQ(mixed, (std::vector<std::pair<uint32_t, bool>>{{prop::kPresentValue, false}, {4000, true}}));
    // Without an object there is nothing to expand ALL into, so the result is a single error entry
    // under the identifier ALL itself.
    const auto unknown = ResultsOf(run(HandleReadPropertyMultiple, Req().oid(0, 2, 77).open(1).u(0, prop::kAll).close(1)));
    EXPECT_EQ(unknown, (std::vector<std::pair<uint32_t, bool>>{{prop::kAll, true}}));
}

// The three requests have, in turn, a property list with nothing in it, a list whose closing tag
// is missing, and no object at all.
TEST_F(ServiceTest, ReadPropertyMultipleRefusesEmptyOrCutLists) {
    EXPECT_EQ(run(HandleReadPropertyMultiple, Req().oid(0, 2, 1).open(1).close(1)).kind, Kind::Reject);
    EXPECT_EQ(run(HandleReadPropertyMultiple, Req().oid(0, 2, 1).open(1).u(0, 85)).kind, Kind::Reject);
    EXPECT_EQ(run(HandleReadPropertyMultiple, {}).kind, Kind::Reject);
}

TEST_F(ServiceTest, ReadPropertyMultipleAbortsWhenTheReplyCannotBeCarried) {
    ServiceReply reply;
    // The context is built here because run makes its own and gives no chance to set the reply
    // limit.
    ServiceContext ctx{db, changes, source, host};
    // Twenty results cannot fit in 40 bytes: each needs at least 2 bytes for the identifier and 2
    // for the tags around the value, which makes 80 before any name text.
    ctx.maxReplyBytes = 40;
    Req r;
    r.oid(0, 8, kDevice).open(1);
    for (int i = 0; i < 20; ++i)
        r.u(0, prop::kObjectName);
    r.close(1);
    // The handler has to notice the limit while it has a reply to build, and then give up the
    // whole answer with an Abort instead of sending part of it.
    HandleReadPropertyMultiple(ctx, r.bytes, reply);
    EXPECT_EQ(reply.kind, Kind::Abort);
    EXPECT_EQ(reply.reason, abort_reason::kBufferOverflow);
}

// The rows run in order on one database, so an accepted write is still there for the rows after
// it.
TEST_F(ServiceTest, WritePropertyRules) {
    // A second analog input is needed, because the rows compare an input in service, instance 1,
    // with one out of service, instance 2.
    db.create(0, 2, "oos input");
    const Value oosOn = Value::Boolean(true);
    // ASSERT, because the row that writes to the input out of service means nothing if this write
    // fails.
    ASSERT_EQ(run(HandleWriteProperty, WriteRequest(0, 2, prop::kOutOfService, oosOn)).kind, Kind::SimpleAck);
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        Kind kind;
        uint8_t code; // error code or reject reason
    };
    // A missing value is a Reject, while an empty pair of value tags is an Error with the same
    // code as a wrong type. Priority 6 is readable but not allowed to writers, so it is an Error;
    // 17 is outside 1 to 16 and is a Reject. The duplicate name belongs to analog output 1.
    const Case cases[] = {
        {"analog value", WriteRequest(2, 1, prop::kPresentValue, Value::Real(3)), Kind::SimpleAck, 0},
        {"input in service", WriteRequest(0, 1, prop::kPresentValue, Value::Real(3)), Kind::Error, 40},
        {"input out of service", WriteRequest(0, 2, prop::kPresentValue, Value::Real(3)), Kind::SimpleAck, 0},
        {"wrong type", WriteRequest(2, 1, prop::kPresentValue, Value::Unsigned(3)), Kind::Error, 9},
        {"binary 2", WriteRequest(5, 1, prop::kPresentValue, Value::Enumerated(2)), Kind::Error, 37},
        {"read only", WriteRequest(2, 1, prop::kStatusFlags, Value::Bits(4, 0)), Kind::Error, 40},
        {"reliability", WriteRequest(2, 1, prop::kReliability, Value::Enumerated(7)), Kind::Error, 40},
        {"priority 6", WriteRequest(1, 1, prop::kPresentValue, Value::Real(1), 6), Kind::Error, 40},
        {"priority 17", WriteRequest(1, 1, prop::kPresentValue, Value::Real(1), 17), Kind::Reject,
         reject_reason::kParameterOutOfRange},
        {"negative increment", WriteRequest(2, 1, prop::kCovIncrement, Value::Real(-1)), Kind::Error, 37},
        {"duplicate name", WriteRequest(2, 1, prop::kObjectName, Value::Text("obj-1")), Kind::Error, 48},
        {"empty name", WriteRequest(2, 1, prop::kObjectName, Value::Text("")), Kind::Error, 37},
        {"unknown object", WriteRequest(2, 9, prop::kPresentValue, Value::Real(1)), Kind::Error, 31},
        {"no value", Req().oid(0, 2, 1).u(1, 85), Kind::Reject, reject_reason::kMissingRequiredParameter},
        {"empty value", Req().oid(0, 2, 1).u(1, 85).open(3).close(3), Kind::Error, 9},
    };
    for (const auto& c : cases) {
        const ServiceReply reply = run(HandleWriteProperty, c.request);
        EXPECT_EQ(reply.kind, c.kind) << c.what;
        // The code column is held against the reject reason or the error code, depending on the
        // kind. For a SimpleAck it checks that the error code stayed 0.
        EXPECT_EQ(c.kind == Kind::Reject ? reply.reason : reply.errorCode, c.code) << c.what;
        // run clears the change set before each request, so an entry found here can only come from
        // this row.
        if (reply.kind != Kind::SimpleAck) {
            EXPECT_TRUE(changes.properties.empty()) << c.what << ": a refused write is not reported";
        }
    }
    // Looking the object up by its old name shows that the two refused renames left both the name
    // and the lookup as they were.
    EXPECT_EQ(db.findByName("obj-2")->name(), "obj-2");
}

// The revision moves by one for a real change of name only. The same write is sent twice to tell a
// rename from a write that merely succeeds.
TEST_F(ServiceTest, RenameMovesTheDatabaseRevision) {
    // Later values are compared with this one, so the test does not depend on how far the
    // fixture's own objects have moved the count.
    const uint32_t before = db.databaseRevision();
    ASSERT_EQ(run(HandleWriteProperty, WriteRequest(2, 1, prop::kObjectName, Value::Text("renamed"))).kind,
              Kind::SimpleAck);
    EXPECT_EQ(db.databaseRevision(), before + 1);
    ASSERT_EQ(run(HandleWriteProperty, WriteRequest(2, 1, prop::kObjectName, Value::Text("renamed"))).kind,
              Kind::SimpleAck);
    EXPECT_EQ(db.databaseRevision(), before + 1) << "the same name again changes nothing";
    EXPECT_EQ(run(HandleWriteProperty, WriteRequest(2, 1, prop::kObjectName, Value::Text("obj-1"))).kind, Kind::Error);
    EXPECT_EQ(db.databaseRevision(), before + 1) << "a refused rename changes nothing";
}

// A write acknowledged must hold and make sense: the Device object's settings
// are refused (they would not outlast a start), numbers must be numbers.
TEST_F(ServiceTest, WritesThatWouldNotHoldOrMakeNoSenseAreRefused) {
    // Both values have the right type, Real, so they must be caught by a check of the value and
    // not of the tag.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        uint8_t code; // 0: accepted
    };
    // Names and descriptions are refused on the Device object only; the last row writes a
    // description elsewhere and is taken. 1e38 is huge but finite, below the float limit of about
    // 3.4e38, so it marks the accepted side of the infinity rows.
    const Case cases[] = {
        {"device name", WriteRequest(8, kDevice, prop::kObjectName, Value::Text("renamed")), 40},
        {"device location", WriteRequest(8, kDevice, prop::kLocation, Value::Text("roof")), 40},
        {"device description", WriteRequest(8, kDevice, prop::kDescription, Value::Text("x")), 40},
        {"device retries", WriteRequest(8, kDevice, prop::kNumberOfApduRetries, Value::Unsigned(255)), 40},
        {"device segment timeout", WriteRequest(8, kDevice, prop::kApduSegmentTimeout, Value::Unsigned(1)), 40},
        {"device timeout", WriteRequest(8, kDevice, prop::kApduTimeout, Value::Unsigned(3000)), 40},
        {"value +inf", WriteRequest(2, 1, prop::kPresentValue, Value::Real(inf)), 37},
        {"value -inf", WriteRequest(2, 1, prop::kPresentValue, Value::Real(-inf)), 37},
        {"value NaN", WriteRequest(2, 1, prop::kPresentValue, Value::Real(nan)), 37},
        {"output NaN", WriteRequest(1, 1, prop::kPresentValue, Value::Real(nan), 8), 37},
        {"output +inf", WriteRequest(1, 1, prop::kPresentValue, Value::Real(inf), 8), 37},
        {"output 1e38", WriteRequest(1, 1, prop::kPresentValue, Value::Real(1e38f), 8), 0},
        {"other object's description", WriteRequest(2, 1, prop::kDescription, Value::Text("kept")), 0},
    };
    for (const auto& c : cases) {
        const ServiceReply reply = run(HandleWriteProperty, c.request);
        EXPECT_EQ(reply.kind, c.code ? Kind::Error : Kind::SimpleAck) << c.what;
        EXPECT_EQ(reply.errorCode, c.code) << c.what;
        // A change must be reported exactly when the write was accepted, so this catches both a
        // silent write and a reported refusal.
        EXPECT_EQ(changes.properties.empty(), c.code != 0) << c.what;
    }
    // Exact comparison is right here, as the float is only encoded and decoded. It also shows that
    // the NaN and infinity sent at the same priority left no trace.
    EXPECT_EQ(db.find(1, 1)->find(prop::kPresentValue)->raw().u.real, 1e38f);

    // the program's own writes: an OPC value is shown as it is; APDU settings in the editor's ranges
    struct ProgramCase {
        uint32_t type, property;
        Value value;
        bool accepted;
    };
    // Infinity and the Device name, both refused over the network above, are accepted from the
    // program. The settings are tried in pairs around a limit: 299 and 300, 30001 and 30000, 6 and
    // 5, with the refused value first.
    const ProgramCase program[] = {
        {2, prop::kPresentValue, Value::Real(inf), true},
        {8, prop::kObjectName, Value::Text("Plant device"), true},
        {8, prop::kApduSegmentTimeout, Value::Unsigned(299), false},
        {8, prop::kApduSegmentTimeout, Value::Unsigned(300), true},
        {8, prop::kApduTimeout, Value::Unsigned(30001), false},
        {8, prop::kApduTimeout, Value::Unsigned(30000), true},
        {8, prop::kNumberOfApduRetries, Value::Unsigned(6), false},
        {8, prop::kNumberOfApduRetries, Value::Unsigned(5), true},
    };
    for (const auto& c : program) {
        WriteOutcome outcome;
        // The Device object has its own instance number, so it is fetched through device() and not
        // as instance 1.
        BacnetObject& object = c.type == 8 ? db.device() : *db.find(c.type, 1);
        // Calls the write function directly, since no request can carry WriteOrigin::Program. An
        // empty result means success, hence the negation below.
        const PropertyResult err =
            WritePropertyValue(db, object, c.property, kWholeProperty, c.value.raw(), 0, WriteOrigin::Program, outcome);
        EXPECT_EQ(!err, c.accepted) << c.type << " " << c.property;
    }
}

// Names are compared as text, whatever character set a write uses.
TEST_F(ServiceTest, ObjectNamesAreComparedAsText) {
    // Builds the request by hand because WriteRequest takes a finished Value and has no place for
    // a character set.
    auto rename = [](uint32_t type, const std::string& bytes, uint8_t charset) {
        Req r;
        r.oid(0, type, 1).u(1, prop::kObjectName).open(3);
        // Goes to the writer itself, as Req::text does not pass a character set.
        r.w.appCharacterString(bytes, charset);
        r.close(3);
        return std::vector<uint8_t>(r);
    };
    // Five characters of two bytes each, high byte first, so the length 10 must be given or the
    // string would end at the first zero. The last digit is a separate literal because \02 would
    // be read as one octal escape.
    const std::string ucs2Taken("\0o\0b\0j\0-\0" "2", 10);
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        uint8_t code;
    };
    // The last two rows belong together and must stay in order: the first gives the analog output
    // a new name, and the second offers the same text in other bytes to another object, which must
    // find it taken. The NUL row has 7 bytes, so a name cut at the zero would wrongly look like
    // obj-2 and give 48.
    const Case cases[] = {
        {"taken name in UCS-2", rename(1, ucs2Taken, 4), 48},
        {"taken name in ISO 8859-1", rename(1, "obj-2", 5), 48},
        {"embedded NUL", rename(1, std::string("obj-2\0x", 7), 0), 37},
        {"double-byte set", rename(1, "\x03\xA4obj", 1), 41},
        {"new name in ISO 8859-1", rename(1, "Caf\xE9", 5), 0},
        {"the same in UTF-8", rename(3, "Caf\xC3\xA9", 0), 48},
    };
    for (const auto& c : cases) {
        const ServiceReply reply = run(HandleWriteProperty, c.request);
        EXPECT_EQ(reply.errorCode, c.code) << c.what;
        EXPECT_EQ(reply.kind, c.code ? Kind::Error : Kind::SimpleAck) << c.what;
    }
    // The name arrived as the single byte E9 and is kept as the UTF-8 pair C3 A9, which is also
    // the form the lookup below uses.
    EXPECT_EQ(db.find(1, 1)->name(), "Caf\xC3\xA9");
    EXPECT_EQ(db.find(3, 1)->name(), "obj-3");
    EXPECT_EQ(db.findByName("Caf\xC3\xA9"), db.find(1, 1));
}

// Follows one analog output through a series of commands. Its value is that of the lowest filled
// priority number, or the default when no slot is filled.
TEST_F(ServiceTest, CommandsFollowPriorityAndAreForwarded) {
    // Returns a copy looked up anew on each call, so it shows the value after the latest write.
    auto pv = [&] { return *db.find(1, 1)->find(prop::kPresentValue); };
    // Sends one command, expects exactly one reported change and returns it. The empty
    // PropertyChange keeps a failed write from indexing an empty list.
    auto write = [&](const Value& v, int priority) {
        EXPECT_EQ(run(HandleWriteProperty, WriteRequest(1, 1, prop::kPresentValue, v, priority)).kind, Kind::SimpleAck);
        EXPECT_EQ(changes.properties.size(), 1u);
        return changes.properties.empty() ? PropertyChange{} : changes.properties[0];
    };
    PropertyChange c = write(Value::Real(50), 9);
    EXPECT_TRUE(c.forward);
    EXPECT_EQ(c.value, Value::Real(50));
    EXPECT_EQ(c.priority, 9);
    write(Value::Real(20), 3);
    EXPECT_EQ(pv(), Value::Real(20));
    // The change carries the value in effect, 20, and not the 70 that was written.
    c = write(Value::Real(70), 12); // lower priority: the value stays 20
    EXPECT_EQ(c.value, Value::Real(20));
    EXPECT_EQ(pv(), Value::Real(20));
    // Null clears slot 3 only. Slots 9 and 12 still hold 50 and 70, so the value falls back to 50.
    c = write(Value::Null(), 3);
    EXPECT_EQ(c.value, Value::Real(50));
    // With 9 and then 12 cleared, no slot is filled and the default takes over.
    write(Value::Null(), 9);
    write(Value::Null(), 12);
    EXPECT_EQ(pv(), Value::Real(0)); // Relinquish_Default
    c = write(Value::Real(5), 0);    // no priority: 16
    // Read back through ReadProperty to show that a write without a priority really filled slot
    // 16, not just that the value changed.
    EXPECT_TRUE(AckValue(run(HandleReadProperty, ReadRequest(1, 1, prop::kPriorityArray, 16))) == Value::Real(5));

    // a default written with nothing commanded becomes the value, and is forwarded as such
    write(Value::Null(), 16);
    ASSERT_EQ(run(HandleWriteProperty, WriteRequest(1, 1, prop::kRelinquishDefault, Value::Real(8))).kind,
              Kind::SimpleAck);
    // One write gives two changes: the present value that follows from the new default, which is
    // forwarded, and the default itself, which is not.
    ASSERT_EQ(changes.properties.size(), 2u);
    EXPECT_EQ(changes.properties[0].propertyId, prop::kPresentValue);
    EXPECT_TRUE(changes.properties[0].forward);
    EXPECT_EQ(changes.properties[1].propertyId, prop::kRelinquishDefault);
    EXPECT_FALSE(changes.properties[1].forward);
    EXPECT_EQ(pv(), Value::Real(8));
}

// Only a change of the present value by command is forwarded; a description or a name is reported
// so that others can take note of it.
TEST_F(ServiceTest, NonCommandWritesAreReportedWithoutForward) {
    ASSERT_EQ(run(HandleWriteProperty, WriteRequest(2, 1, prop::kDescription, Value::Text("boiler"))).kind,
              Kind::SimpleAck);
    ASSERT_EQ(changes.properties.size(), 1u);
    EXPECT_FALSE(changes.properties[0].forward);
    ASSERT_EQ(run(HandleWriteProperty, WriteRequest(2, 1, prop::kObjectName, Value::Text("renamed"))).kind,
              Kind::SimpleAck);
    EXPECT_TRUE(changes.revisionChanged);
    // The new name must lead to the same object and the old one to nothing, so a rename has to
    // update the lookup in both directions.
    EXPECT_EQ(db.findByName("renamed"), db.find(2, 1));
    EXPECT_EQ(db.findByName("obj-2"), nullptr);
}

TEST_F(ServiceTest, RefusedNetworkWritesGetTheApplicationsError) {
    // analog output 1 (commandable) and binary value 1 refuse Present_Value writes
    db.setNetworkWriteRefusal(*db.find(1, 1), prop::kPresentValue, errors::kWriteAccessDenied);
    db.setNetworkWriteRefusal(*db.find(5, 1), prop::kPresentValue, errors::kWriteAccessDenied);
    auto pv = [&](uint32_t type) { return *db.find(type, 1)->find(prop::kPresentValue); };
    // A copy taken before the refused writes, to show afterwards that the value did not move.
    const Value before = pv(1);
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
    };
    // Relinquishing is a write too, so Null at priority 8 is refused just like a value.
    const Case refused[] = {
        {"no priority", WriteRequest(1, 1, prop::kPresentValue, Value::Real(3))},
        {"priority 8", WriteRequest(1, 1, prop::kPresentValue, Value::Real(3), 8)},
        {"relinquish", WriteRequest(1, 1, prop::kPresentValue, Value::Null(), 8)},
        {"binary value", WriteRequest(5, 1, prop::kPresentValue, Value::Enumerated(1))},
    };
    for (const auto& c : refused) {
        const ServiceReply reply = run(HandleWriteProperty, c.request);
        EXPECT_EQ(reply.kind, Kind::Error) << c.what;
        EXPECT_EQ(reply.errorClass, static_cast<uint8_t>(ErrorClass::Property)) << c.what;
        EXPECT_EQ(reply.errorCode, error_code::kWriteAccessDenied) << c.what;
        EXPECT_TRUE(changes.properties.empty()) << c.what;
    }
    EXPECT_EQ(pv(1), before);
    EXPECT_EQ(db.find(1, 1)->slotsIfAny(), nullptr) << "nothing entered the priority array";

    // WritePropertyMultiple: the first refused write ends the request with its error
    Req r;
    // Two objects in one request: analog value 1 takes 4, then analog output 1 is sent 9 at
    // priority 10 and refuses it.
    r.oid(0, 2, 1).open(1).u(0, prop::kPresentValue).open(2).real(4).close(2).close(1);
    r.oid(0, 1, 1).open(1).u(0, prop::kPresentValue).open(2).real(9).close(2).u(3, 10).close(1);
    const ServiceReply multiple = run(HandleWritePropertyMultiple, r);
    ASSERT_EQ(multiple.kind, Kind::Error);
    // The error names the write that failed, the present value of the analog output with code 40,
    // so the sender can tell how far the request got.
    const std::vector<uint8_t> expected = {0x0E, 0x91, 0x02, 0x91, 40, 0x0F, 0x1E, 0x0C, 0x00, 0x40, 0x00, 0x01,
                                           0x19, 85,   0x1F};
    EXPECT_EQ(multiple.data, expected);
    EXPECT_EQ(pv(2), Value::Real(4));
    EXPECT_EQ(pv(1), before);

    // other properties, the program's own writes and an object out of service are not refused
    EXPECT_EQ(run(HandleWriteProperty, WriteRequest(1, 1, prop::kDescription, Value::Text("d"))).kind, Kind::SimpleAck);
    WriteOutcome outcome;
    // The refusal set on binary value 1 is for network writes; the program sets it to 1 here, and
    // an empty result means it was accepted.
    EXPECT_FALSE(WritePropertyValue(db, *db.find(5, 1), prop::kPresentValue, kWholeProperty,
                                    Value::Enumerated(1).raw(), 0, WriteOrigin::Program, outcome));
    Req oos;
    oos.oid(0, 5, 1).open(1);
    // Out_Of_Service must come first in the request, because the present value after it is
    // accepted only once the object is out of service. The writer call ends the chain, so the next
    // statement starts from oos again.
    oos.u(0, prop::kOutOfService).open(2).w.appBoolean(true);
    oos.close(2).u(0, prop::kPresentValue).open(2).enumv(0).close(2).close(1);
    EXPECT_EQ(run(HandleWritePropertyMultiple, oos).kind, Kind::SimpleAck);
    // The program left 1 here, so reading 0 proves that the network write took effect.
    EXPECT_EQ(pv(5), Value::Enumerated(0));

    // lifted, the writes are taken again; a removed object takes its refusal along
    db.setNetworkWriteRefusal(*db.find(1, 1), prop::kPresentValue, std::nullopt);
    EXPECT_EQ(run(HandleWriteProperty, WriteRequest(1, 1, prop::kPresentValue, Value::Real(6), 8)).kind,
              Kind::SimpleAck);
    ASSERT_TRUE(db.remove(5, 1));
    // The new object has the same type and instance as the removed one, so a refusal kept by
    // identifier would wrongly apply to it.
    db.create(5, 1, "again");
    EXPECT_EQ(db.networkWriteRefusal(*db.find(5, 1), prop::kPresentValue), nullptr);
}

TEST_F(ServiceTest, WritePropertyMultipleStopsAtTheFirstFailure) {
    Req r;
    r.oid(0, 2, 1).open(1);
    r.u(0, prop::kPresentValue).open(2).real(4).close(2);
    r.close(1);
    r.oid(0, 5, 1).open(1);
    // 7 is no valid state of a binary value, so this write fails, and the description after it
    // must not be reached.
    r.u(0, prop::kPresentValue).open(2).enumv(7).close(2);
    r.u(0, prop::kDescription).open(2).text("never").close(2);
    r.close(1);
    const ServiceReply reply = run(HandleWritePropertyMultiple, r);
    ASSERT_EQ(reply.kind, Kind::Error);
    // Marks that data holds the complete error, including which write failed, and not just a class
    // and code.
    ASSERT_TRUE(reply.ownErrorPayload);
    // [0] class property, code value-out-of-range; [1] binary value 1, present value
    const std::vector<uint8_t> expected = {0x0E, 0x91, 0x02, 0x91, 37, 0x0F, 0x1E, 0x0C, 0x01, 0x40, 0x00, 0x01,
                                           0x19, 85,   0x1F};
    EXPECT_EQ(reply.data, expected);
    EXPECT_EQ(*db.find(2, 1)->find(prop::kPresentValue), Value::Real(4)); // the first write stays
    // The text is still empty, which shows that processing ended at the failed write within the
    // same object.
    EXPECT_EQ(db.find(5, 1)->find(prop::kDescription)->text(), "");

    // The closing tag of the object's list is missing. The value 9 differs from the 4 already
    // stored, so a write made before the whole request was checked would show.
    Req cut;
    cut.oid(0, 2, 1).open(1).u(0, prop::kPresentValue).open(2).real(9).close(2);
    EXPECT_EQ(run(HandleWritePropertyMultiple, cut).kind, Kind::Reject);
    EXPECT_EQ(*db.find(2, 1)->find(prop::kPresentValue), Value::Real(4)); // nothing of a bad request is written
}

} // namespace
} // namespace stavik::test
