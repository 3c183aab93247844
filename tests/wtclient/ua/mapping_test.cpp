// Status codes to qualities, data types to VARTYPEs, and value conversion
// for writes.
#include <gtest/gtest.h>

#include "ua/status_codes.h"
#include "ua/value_mapping.h"

namespace {

using namespace wt::ua;
using UaVariant = wt::ua::Variant;

// Fixes how OPC UA status codes, data types, values and times translate to their OLE counterparts
// and back. The tests call the conversion functions directly with tables or literal inputs and
// need no server or shared state. Both directions are covered: what a client sees of a server
// value, and what a written VARIANT becomes before it is sent.
TEST(UaMapping, StatusCodesGiveDaQualities) {
    struct {
        StatusCode status;
        uint32_t quality;
    } cases[] = {
        {kGood, 192},
        {0x00000400, 192}, // info bits ignored
        {kGoodLocalOverride, 216},
        {kUncertain, 64},
        {kUncertainLastUsableValue, 68},
        {kUncertainSensorNotAccurate, 80},
        {kUncertainEngineeringUnitsExceeded, 84},
        {kUncertainSubNormal, 88},
        {0x40A40000, 64}, // another uncertain code
        {kBad, 0},
        {kBadTypeMismatch, 0},
        {kBadConfigurationError, 4},
        {kBadNotConnected, 8},
        {kBadDeviceFailure, 12},
        {kBadSensorFailure, 16},
        {kBadCommunicationError, 24},
        {kBadOutOfService, 28},
        {kBadWaitingForInitialData, 32},
    };
    // The top two bits of a status give its severity. 0x40A40000 begins with 01, uncertain, and
    // has no quality of its own, so it falls back to 64; kBadTypeMismatch falls back to 0 in the
    // same way.
    for (auto c : cases)
        EXPECT_EQ(QualityOf(c.status), c.quality) << std::hex << c.status;
}

// A concrete data type decides whatever the value holds: Float with a Double value gives Float.
// Abstract types and a server's own types do not settle the encoding, so the value's type is
// taken, as for node 3001 with a UInt16. The two sample values differ in type to show which source
// was used.
TEST(UaMapping, DataTypesResolveToBuiltinTypes) {
    UaVariant dbl = UaVariant::Of(BuiltinType::Double, 1.0);
    UaVariant u16 = UaVariant::Of(BuiltinType::UInt16, uint16_t{1});
    struct {
        NodeId dataType;
        const UaVariant& value;
        BuiltinType expected;
    } cases[] = {
        {NodeId::Numeric(0, 10), dbl, BuiltinType::Float},       // the node's type wins
        {NodeId::Numeric(0, 26), u16, BuiltinType::UInt16},      // Number: from the value
        {NodeId::Numeric(0, 24), dbl, BuiltinType::Double},      // BaseDataType
        {NodeId::Numeric(0, 29), dbl, BuiltinType::Int32},       // Enumeration
        {NodeId::Numeric(0, 852), dbl, BuiltinType::Int32},      // ServerState
        {NodeId::Numeric(0, 290), u16, BuiltinType::Double},     // Duration
        {NodeId::Numeric(0, 294), u16, BuiltinType::DateTime},   // UtcTime
        {NodeId::Numeric(3, 3001), u16, BuiltinType::UInt16},    // a server's own type
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveDataType(c.dataType, c.value), c.expected) << c.dataType.numeric;
    EXPECT_EQ(VartypeOf(BuiltinType::Float), VT_R4);
    EXPECT_EQ(VartypeOf(BuiltinType::DateTime), VT_DATE);
    // VT_EMPTY means there is no VARIANT form for the type; writes to it are refused too, as
    // tested below.
    EXPECT_EQ(VartypeOf(BuiltinType::ByteString), VT_EMPTY);
}

TEST(UaMapping, WritesConvertWithRangeChecks) {
    // Both Variant classes are visible here, so the OLE one is written with a leading :: and the
    // OPC UA one goes by its alias.
    auto convert = [](const ::Variant& in, BuiltinType t, UaVariant& out) { return FromVariant(in.get(), t, out); };
    UaVariant out;
    ASSERT_TRUE(convert(::Variant::FromDouble(2.5), BuiltinType::Float, out));
    EXPECT_EQ(std::get<float>(out.scalar), 2.5f);
    ASSERT_TRUE(convert(::Variant::FromInt32(-300), BuiltinType::Int16, out));
    EXPECT_EQ(std::get<int16_t>(out.scalar), -300);
    ASSERT_TRUE(convert(::Variant::FromFloat(1.0f), BuiltinType::Boolean, out));
    EXPECT_TRUE(std::get<bool>(out.scalar));
    ASSERT_TRUE(convert(::Variant::FromInt32(7), BuiltinType::String, out));
    EXPECT_EQ(std::get<std::string>(out.scalar), "7");

    // Out of range values must fail rather than wrap: 70000 cut to 16 bits would be 4464, and -1
    // as UInt32 would be 4294967295. 1e300 is beyond the float maximum of about 3.4e38.
    EXPECT_FALSE(convert(::Variant::FromInt32(70000), BuiltinType::Int16, out));
    EXPECT_FALSE(convert(::Variant::FromInt32(-1), BuiltinType::UInt32, out));
    EXPECT_FALSE(convert(::Variant::FromDouble(1e300), BuiltinType::Float, out));
    EXPECT_FALSE(convert(::Variant::FromString("abc"), BuiltinType::Double, out));
    EXPECT_FALSE(convert(::Variant::FromInt32(1), BuiltinType::ByteString, out));
    EXPECT_FALSE(convert(::Variant::FromInt32(1), BuiltinType::Null, out));
}

TEST(UaMapping, TimesAndValuesBecomeVariants) {
    DateTime t = 133500000000000000; // 2024-01-22
    // A double near 45000 days has steps of about 6 ticks of 100 ns, so an exact round trip cannot
    // hold for every tick count, though it must for this one.
    EXPECT_EQ(FromOleDate(ToOleDate(t)), t);
    // Ticks count from 1601 and OLE dates from 1899-12-30, which is 109205 days later; times
    // 864000000000 ticks a day, that gives this number.
    EXPECT_DOUBLE_EQ(ToOleDate(94353120000000000LL), 0.0); // 1899-12-30
    EXPECT_EQ(FileTimeToTicks(ToFileTime(t)), static_cast<uint64_t>(t));

    ::Variant v;
    ToVariant(UaVariant::Of(BuiltinType::Boolean, true), *v.ptr());
    EXPECT_EQ(v.vt(), VT_BOOL);
    // VARIANT_TRUE is -1, so a plain 1 would not pass.
    EXPECT_EQ(v.get().boolVal, VARIANT_TRUE);
    // Only the text is kept; the locale has no place in a BSTR.
    ToVariant(UaVariant::Of(BuiltinType::LocalizedText, LocalizedText{"en", "Run"}), *v.ptr());
    EXPECT_EQ(v.vt(), VT_BSTR);
    EXPECT_STREQ(v.get().bstrVal, "Run");
    // Arrays are not converted, even with a single element of a type that works as a scalar.
    UaVariant array;
    array.type = BuiltinType::Int32;
    array.isArray = true;
    array.elements = {int32_t{1}};
    ToVariant(array, *v.ptr());
    EXPECT_EQ(v.vt(), VT_EMPTY);
}

} // namespace
