/*
 * Tests conversion between VARIANT types, the string and time helpers beside it, and the owning
 * Variant class. Small builders make tagged source values, tables pair them with a target type and
 * an expected result code, and AsDouble brings the numeric results to one comparable form. Values
 * a double cannot hold exactly are compared in their own fields instead. The class tests then
 * check what the wrapper adds: separate copies, moves that empty the source, and exceptions that
 * leave the value intact.
 */
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Sets only the type tag after initializing; the builders below then fill the field that belongs
// to that tag. None of these values owns memory, so the tests need not clear them.
VARIANT Make(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}
VARIANT I4(int32_t x) { VARIANT v = Make(VT_I4); v.lVal = x; return v; }
VARIANT I8(int64_t x) { VARIANT v = Make(VT_I8); v.llVal = x; return v; }
VARIANT UI8(uint64_t x) { VARIANT v = Make(VT_UI8); v.ullVal = x; return v; }
VARIANT R8(double x) { VARIANT v = Make(VT_R8); v.dblVal = x; return v; }
VARIANT R4(float x) { VARIANT v = Make(VT_R4); v.fltVal = x; return v; }
// VARIANT_TRUE is -1 with all bits set, which is why the table expects -1 for true as I2 and 255
// as UI1.
VARIANT Bool(bool b) { VARIANT v = Make(VT_BOOL); v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; return v; }
// Takes the raw scaled integer, in units of 1/10000: 12345 stands for 1.2345.
VARIANT Cy(int64_t x) { VARIANT v = Make(VT_CY); v.cyVal = x; return v; }

// The converted value read as a double / text, for table comparisons.
double AsDouble(const VARIANT& v) {
    switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    // Integers beyond 2^53 can be rounded here, so the extremes are checked on the 64-bit fields
    // in a test of their own.
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI8: return static_cast<double>(v.ullVal);
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    case VT_CY: return static_cast<double>(v.cyVal) / 10000.0;
    case VT_BOOL: return v.boolVal;
    // NaN compares equal to nothing, so a result of an unlisted type fails the comparison instead
    // of passing by chance.
    default: return std::nan("");
    }
}

// expected counts only when hr is S_OK; failing rows carry a 0 that is not looked at.
struct NumericCase {
    const char* what;
    VARIANT source;
    VARTYPE target;
    HRESULT hr;
    double expected;
};

TEST(VariantChangeType, NumericConversionsWithRangeChecks) {
    // Range is checked after rounding: 32767.6 becomes 32768, one more than I2 can hold. Halves go
    // to the even neighbour, also for currency, where 25000 is 2.5 and gives 2. An empty source
    // converts to zero, but a null source is a type mismatch. The value 1e19 is too large for I8
    // yet fits UI8.
    const NumericCase cases[] = {
        {"I4 fits I1", I4(-128), VT_I1, S_OK, -128},
        {"I4 above I1", I4(128), VT_I1, DISP_E_OVERFLOW, 0},
        {"negative to UI1", I4(-1), VT_UI1, DISP_E_OVERFLOW, 0},
        {"I4 to UI2 max", I4(65535), VT_UI2, S_OK, 65535},
        {"I8 above I4", I8(int64_t{1} << 31), VT_I4, DISP_E_OVERFLOW, 0},
        {"UI8 max above I8", UI8(UINT64_MAX), VT_I8, DISP_E_OVERFLOW, 0},
        {"R8 rounds half to even (2.5)", R8(2.5), VT_I4, S_OK, 2},
        {"R8 rounds half to even (3.5)", R8(3.5), VT_I2, S_OK, 4},
        {"R8 rounds half to even (-2.5)", R8(-2.5), VT_I4, S_OK, -2},
        {"R8 just above I2", R8(32767.6), VT_I2, DISP_E_OVERFLOW, 0},
        {"R8 NaN to integer", R8(std::nan("")), VT_I4, DISP_E_OVERFLOW, 0},
        {"R8 above float range", R8(1e39), VT_R4, DISP_E_OVERFLOW, 0},
        {"R8 to R4", R8(0.5), VT_R4, S_OK, 0.5},
        {"R8 2^63 to I8", R8(9223372036854775808.0), VT_I8, DISP_E_OVERFLOW, 0},
        {"R8 to UI8", R8(1e19), VT_UI8, S_OK, 1e19},
        {"bool true to I2", Bool(true), VT_I2, S_OK, -1},
        {"bool true to UI1", Bool(true), VT_UI1, S_OK, 255},
        {"bool true to R4", Bool(true), VT_R4, S_OK, -1},
        {"number to bool", R4(0.25f), VT_BOOL, S_OK, VARIANT_TRUE},
        {"zero to bool", I4(0), VT_BOOL, S_OK, VARIANT_FALSE},
        {"empty to R4", Make(VT_EMPTY), VT_R4, S_OK, 0},
        {"empty to I4", Make(VT_EMPTY), VT_I4, S_OK, 0},
        {"currency to R8", Cy(12345), VT_R8, S_OK, 1.2345},
        {"currency to I4 rounds", Cy(25000), VT_I4, S_OK, 2},
        {"R8 to currency", R8(-1.5), VT_CY, S_OK, -1.5},
        {"R8 to date", R8(45000.25), VT_DATE, S_OK, 45000.25},
        {"R8 far beyond the date range", R8(1e10), VT_DATE, DISP_E_OVERFLOW, 0},
        {"null to R4", Make(VT_NULL), VT_R4, DISP_E_TYPEMISMATCH, 0},
        {"null to BSTR", Make(VT_NULL), VT_BSTR, DISP_E_TYPEMISMATCH, 0},
        {"error code to I4", Make(VT_ERROR), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"unknown target", I4(1), 9, DISP_E_BADVARTYPE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT out;
        // The destination must hold a valid variant before the call, since a conversion replaces
        // what is in it.
        VariantInit(&out);
        ASSERT_EQ(VariantChangeType(&out, &c.source, 0, c.target), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(out.vt, c.target);
            EXPECT_DOUBLE_EQ(AsDouble(out), c.expected);
        } else {
            // A failed conversion must not leave a half-written result or a new type tag behind.
            EXPECT_EQ(out.vt, VT_EMPTY);
        }
        VariantClear(&out);
    }
}

TEST(VariantChangeType, ExactSixtyFourBitValues) {
    VARIANT out;
    VariantInit(&out);
    // The largest UI8 has no exact double, so a conversion that went through one would change its
    // digits.
    const VARIANT big = UI8(18446744073709551615ULL);
    ASSERT_EQ(VariantChangeType(&out, &big, 0, VT_BSTR), S_OK);
    EXPECT_STREQ(out.bstrVal, "18446744073709551615");
    // Source and destination are the same variant, so the text has to be read before its string is
    // released.
    ASSERT_EQ(VariantChangeType(&out, &out, 0, VT_UI8), S_OK);
    EXPECT_EQ(out.ullVal, 18446744073709551615ULL);
    // The magnitude of INT64_MIN does not fit a positive int64_t, so parsing the digits first and
    // negating afterwards would overflow.
    const VARIANT low = I8(INT64_MIN);
    ASSERT_EQ(VariantChangeType(&out, &low, 0, VT_BSTR), S_OK);
    ASSERT_EQ(VariantChangeType(&out, &out, 0, VT_I8), S_OK);
    EXPECT_EQ(out.llVal, INT64_MIN);
}

// As in the numeric table, expected is used only for rows that succeed.
struct TextCase {
    const char* text;
    VARTYPE target;
    HRESULT hr;
    double expected;
};

TEST(VariantChangeType, TextToNumbersAndBooleans) {
    // Spaces around a number are accepted, but trailing letters, hex, inf, nan and a decimal comma
    // are not. Too large is an overflow, while too small quietly becomes zero. Dates count days
    // from 1899-12-30, and the fraction is the time of day even below zero: 06:00 on the day
    // before is -1.25, not -0.75. A bare number is not accepted as date text.
    const TextCase cases[] = {
        {"42", VT_I4, S_OK, 42},
        {"  -17  ", VT_I2, S_OK, -17},
        {"+3", VT_UI1, S_OK, 3},
        {"2.5", VT_I4, S_OK, 2},
        {"1e3", VT_R4, S_OK, 1000},
        {".5", VT_R8, S_OK, 0.5},
        {"21.75", VT_R4, S_OK, 21.75},
        {"300", VT_UI1, DISP_E_OVERFLOW, 0},
        {"99999999999999999999", VT_R8, S_OK, 1e20},
        {"99999999999999999999", VT_I8, DISP_E_OVERFLOW, 0},
        {"1e999", VT_R8, DISP_E_OVERFLOW, 0},
        {"-1e-999", VT_R8, S_OK, 0},
        {"", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"0x10", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"inf", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {"nan", VT_R4, DISP_E_TYPEMISMATCH, 0},
        {"1,5", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {"True", VT_BOOL, S_OK, VARIANT_TRUE},
        {"false", VT_BOOL, S_OK, VARIANT_FALSE},
        {"TRUE", VT_BOOL, S_OK, VARIANT_TRUE},
        {"0", VT_BOOL, S_OK, VARIANT_FALSE},
        {"-2", VT_BOOL, S_OK, VARIANT_TRUE},
        {"yes", VT_BOOL, DISP_E_TYPEMISMATCH, 0},
        {"True", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"2024-02-29", VT_DATE, S_OK, 45351},
        {"1899-12-30 06:00", VT_DATE, S_OK, 0.25},
        {"1899-12-29T06:00:00Z", VT_DATE, S_OK, -1.25},
        {"2023-02-29", VT_DATE, DISP_E_TYPEMISMATCH, 0},
        {"2024-01-01 24:00", VT_DATE, DISP_E_TYPEMISMATCH, 0},
        {"45000", VT_DATE, DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Variant v = Variant::FromString(c.text);
        VARIANT out;
        VariantInit(&out);
        ASSERT_EQ(VariantChangeType(&out, &v.get(), 0, c.target), c.hr);
        if (c.hr == S_OK) {
            EXPECT_DOUBLE_EQ(AsDouble(out), c.expected);
        }
        VariantClear(&out);
    }
}

TEST(VariantChangeType, ValuesToTextInTheCLocaleWhateverTheProcessLocale) {
    // A process locale with a decimal comma must not change the text.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The string returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale is changed.
    const std::string saved = old ? old : "C";
    // If this locale is not installed, setlocale changes nothing; the expected texts are the same
    // either way.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");

    // The R4 value must print as 21.7, the short form for a float, and not with the extra digits
    // it shows when widened to double. Currency drops trailing zeros, so 30000 prints as 3.
    const struct {
        VARIANT v;
        const char* text;
    } cases[] = {
        {R8(0.1), "0.1"},
        {R8(1234567.5), "1234567.5"},
        {R8(1e20), "1e+20"},
        {R4(21.7f), "21.7"},
        {I4(-5), "-5"},
        {Bool(true), "True"},
        {Bool(false), "False"},
        {Cy(-12500), "-1.25"},
        {Cy(30000), "3"},
        {Make(VT_EMPTY), ""},
        {[] { VARIANT d = Make(VT_DATE); d.date = 45351.5; return d; }(), "2024-02-29 12:00:00"},
        {[] { VARIANT d = Make(VT_DATE); d.date = -1.25; return d; }(), "1899-12-29 06:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Variant(c.v).ToString(), c.text);
    }
    // The locale belongs to the whole process, so later tests would inherit it if it were not put
    // back.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(VariantChangeType, DateTextRoundTrip) {
    // Includes both ends of the OLE date range, the years 100 and 9999, a negative date with a
    // time, and a single second. The value 45351.123456 lies 0.5984 seconds past a whole second,
    // so the text has to carry fractions of a second.
    for (double d : {0.0, 45351.123456, -657434.0, 2958465.999988, -1.75, 1.0 / 86400}) {
        VARIANT date = Make(VT_DATE);
        date.date = d;
        const std::string text = Variant(date).ToString();
        Variant back = Variant::FromString(text);
        back.ChangeType(VT_DATE);
        // The tolerance is one millisecond, expressed in days.
        EXPECT_NEAR(back.get().date, d, 1.0 / 86400000) << text;
    }
}

TEST(Bstr, LengthWordAndEmbeddedNul) {
    BSTR s = SysAllocStringLen("a\0b", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    // Comparing four bytes for a length of three also checks the terminating NUL after the text.
    EXPECT_EQ(std::memcmp(s, "a\0b", 4), 0);
    SysFreeString(s);
    // A null BSTR counts as an empty string: it has length 0 and may be freed.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);

    // Embedded NUL survives a copy and a conversion to text.
    Variant v = Variant::FromString(std::string_view("x\0y", 3));
    Variant copy = v;
    EXPECT_EQ(copy.ToString(), std::string("x\0y", 3));
}

TEST(VariantClass, DeepCopiesAndMoves) {
    Variant a = Variant::FromString("text");
    Variant b = a;
    // Different pointers prove that the copy has its own string; with a shared one, both objects
    // would free it.
    EXPECT_NE(a.get().bstrVal, b.get().bstrVal);
    // Assigning over b releases b's string and must not touch a.
    b = Variant::FromInt32(7);
    EXPECT_EQ(a.ToString(), "text");
    Variant c = std::move(a);
    // The moved-from object is left empty, so the string has a single owner.
    EXPECT_EQ(a.vt(), VT_EMPTY);
    EXPECT_EQ(c.ToString(), "text");
    // Clearing the target before copying would destroy the source here, as both are the same
    // object.
    c = c; // self-assignment keeps the value
    EXPECT_EQ(c.ToString(), "text");
}

TEST(VariantClass, FailedChangeTypeThrowsAndKeepsTheValue) {
    Variant v = Variant::FromString("not a number");
    try {
        v.ChangeType(VT_R4);
        FAIL() << "no exception";
    } catch (const VariantError& e) {
        EXPECT_EQ(e.code, DISP_E_TYPEMISMATCH);
    }
    // The exception must leave type and text as they were, so a caller can catch it and go on
    // using the value.
    EXPECT_EQ(v.vt(), VT_BSTR);
    EXPECT_EQ(v.ToString(), "not a number");

    Variant big = Variant::FromDouble(1e10);
    // 1e10 is above the I4 maximum of 2147483647.
    EXPECT_THROW(big.ChangeType(VT_I4), VariantError);
    // A null has no text form, unlike an empty variant, which gives an empty string.
    EXPECT_THROW(Variant(Make(VT_NULL)).ToString(), VariantError);

    Variant ok = Variant::FromString("21.5");
    ok.ChangeType(VT_R4);
    EXPECT_FLOAT_EQ(ok.get().fltVal, 21.5f);
}

TEST(FileTime, TicksDatesAndNow) {
    // The two 32-bit halves differ, so swapping the high and low words would be noticed.
    const uint64_t ticks = 0x0123456789ABCDEFULL;
    EXPECT_EQ(FileTimeToTicks(TicksToFileTime(ticks)), ticks);

    // 1970-01-01 is 25569 in OLE dates.
    const FILETIME epoch = TicksToFileTime(116444736000000000ULL);
    EXPECT_DOUBLE_EQ(FileTimeToDate(epoch), 25569.0);
    FILETIME back{};
    ASSERT_TRUE(DateToFileTime(25569.5, back));
    // A FILETIME tick is 100 nanoseconds, so half a day is 43200 seconds times 10000000, or
    // 432000000000 ticks.
    EXPECT_EQ(FileTimeToTicks(back), 116444736000000000ULL + 432000000000ULL);
    // FILETIME counts from 1601 and is unsigned, so an earlier date has no representation and the
    // call returns false.
    EXPECT_FALSE(DateToFileTime(-200000.0, back)); // before 1601

    const double now = FileTimeToDate(FileTimeNow());
    EXPECT_GT(now, 45000.0); // after 2023
}

} // namespace
