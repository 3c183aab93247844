/*
 * Checks the parts of the simulation that need no connection: the item lists of the simulated
 * servers, and the functions that compute values, qualities and deadbands. Time is passed in as a
 * millisecond count and a FILETIME, so samples can be compared with exact results and nothing has
 * to wait. The items under test are built by hand with small round ranges and periods.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "sim/sim_address_space.h"
#include "sim/sim_values.h"

using namespace wt::sim;

TEST(SimAddressSpace, OffersEveryMappedTypeReadOnlyAndWritable)
{
    const auto items = BuildAddressSpace(kSimulationServerName);
    // Collects the writable flags seen for each type. A set of size 2 therefore means that the
    // type occurs both read-only and writable.
    std::map<VARTYPE, std::set<bool>> access;
    std::set<std::string> ids;
    for (const ItemDef& d : items) {
        EXPECT_TRUE(ids.insert(d.id).second) << "duplicate " << d.id;
        EXPECT_NE(d.id.find('.'), std::string::npos) << d.id;
        EXPECT_EQ(d.id.find('\\'), std::string::npos) << d.id;
        // Holds in both directions: a writable item is Static, and a Static item is writable.
        EXPECT_EQ(d.writable, d.behaviour == Behaviour::Static) << d.id;
        access[d.vartype].insert(d.writable);
    }
    for (VARTYPE vt : {VT_BOOL, VT_UI4, VT_R4, VT_R8, VT_I4, VT_I2, VT_I1, VT_INT, VT_BSTR, VT_UI1, VT_UI2,
                       VT_UINT, VT_DATE})
        EXPECT_EQ(access[vt].size(), 2u) << "vt " << vt;
}

TEST(SimAddressSpace, LargeServersHaveTheirChangingItemsAndUnknownNamesNone)
{
    const std::pair<const char*, size_t> servers[] = {{kLargeSimulationServerName, kLargeRampCount},
                                                      {kHugeSimulationServerName, kHugeRampCount}};
    for (const auto& [server, count] : servers) {
        size_t ramps = 0;
        std::set<std::string> ids;
        for (const ItemDef& d : BuildAddressSpace(server)) {
            ramps += d.behaviour == Behaviour::Ramp;
            ids.insert(d.id);
        }
        EXPECT_EQ(ramps, count) << server;
        // The set drops duplicates, so it matches the length of the list when each identifier
        // occurs once.
        EXPECT_EQ(ids.size(), BuildAddressSpace(server).size()) << server << ": identifiers are unique";
    }
    // An unknown name gives an empty list, not the items of some default server.
    EXPECT_TRUE(BuildAddressSpace("Halvorn.Simulation.2").empty());
    EXPECT_TRUE(BuildAddressSpace("").empty());
}

TEST(SimValues, NumberAsRoundsAndClampsIntoTheType)
{
    // Fractions go to the nearest whole number (1.6 to 2, -2.4 to -2, 7.5 to 8), and numbers
    // outside the type stop at its limit (-300 to -128, 1e12 to 2147483647). For VT_BOOL any
    // non-zero input becomes -1, the value of VARIANT_TRUE.
    struct Case {
        VARTYPE vt;
        double in;
        double expected;
    } cases[] = {
        {VT_I1, -300, -128}, {VT_UI1, 300, 255}, {VT_UI1, -1, 0},       {VT_I2, 40000, 32767},
        {VT_UI2, 1.6, 2},    {VT_I4, -2.4, -2},  {VT_UI4, -5, 0},       {VT_INT, 1e12, 2147483647},
        {VT_UINT, 7.5, 8},   {VT_R4, 0.25, 0.25}, {VT_BOOL, 2, -1},     {VT_BOOL, 0, 0},
    };
    for (const Case& c : cases) {
        Variant v = NumberAs(c.vt, c.in);
        ASSERT_EQ(v.vt(), c.vt);
        const VARIANT& r = v.get();
        double got = 0;
        // Each type has its own member in the VARIANT union. The results meet in a double, which
        // holds 32-bit integers exactly.
        switch (c.vt) {
        case VT_I1: got = r.cVal; break;
        case VT_UI1: got = r.bVal; break;
        case VT_I2: got = r.iVal; break;
        case VT_UI2: got = r.uiVal; break;
        case VT_I4: got = r.lVal; break;
        case VT_UI4: got = r.ulVal; break;
        case VT_INT: got = r.intVal; break;
        case VT_UINT: got = r.uintVal; break;
        case VT_R4: got = r.fltVal; break;
        case VT_BOOL: got = r.boolVal; break;
        }
        EXPECT_EQ(got, c.expected) << "vt " << c.vt << " in " << c.in;
    }
}

TEST(SimValues, SamplesFollowTheirBehaviour)
{
    // The ramp climbs from 10 to 20 within 1000 ms and starts again. At 500 it is 10 + 10 * 0.5 =
    // 15, and 1500 is 500 ms into the second round, so it is 15 again.
    ItemDef ramp;
    ramp.id = "R";
    ramp.vartype = VT_R8;
    ramp.behaviour = Behaviour::Ramp;
    ramp.hasRange = true;
    ramp.low = 10;
    ramp.high = 20;
    ramp.periodMs = 1000;
    const FILETIME now = FileTimeNow();
    EXPECT_DOUBLE_EQ(SampleValue(ramp, 0, now).get().dblVal, 10.0);
    EXPECT_DOUBLE_EQ(SampleValue(ramp, 500, now).get().dblVal, 15.0);
    EXPECT_DOUBLE_EQ(SampleValue(ramp, 1500, now).get().dblVal, 15.0);

    ItemDef random = ramp;
    random.behaviour = Behaviour::Random;
    // Takes one sample in each of twenty periods.
    for (uint64_t t = 0; t < 20000; t += 1000) {
        const double v = SampleValue(random, t, now).get().dblVal;
        EXPECT_GE(v, 10.0);
        EXPECT_LE(v, 20.0);
    }
    // Both times lie in the same period. The value depends on the period and is not drawn anew
    // with each call.
    EXPECT_DOUBLE_EQ(SampleValue(random, 100, now).get().dblVal, SampleValue(random, 900, now).get().dblVal);

    ItemDef onoff;
    onoff.vartype = VT_BSTR;
    onoff.behaviour = Behaviour::OnOff;
    // Here the period is the length of one state: OFF from 0, ON from 1000.
    onoff.periodMs = 1000;
    EXPECT_EQ(SampleValue(onoff, 0, now).ToString(), "OFF");
    EXPECT_EQ(SampleValue(onoff, 1000, now).ToString(), "ON");

    ItemDef toggle = onoff;
    toggle.vartype = VT_BOOL;
    toggle.behaviour = Behaviour::Toggle;
    EXPECT_EQ(SampleValue(toggle, 0, now).get().boolVal, VARIANT_FALSE);
    EXPECT_EQ(SampleValue(toggle, 1000, now).get().boolVal, VARIANT_TRUE);

    EXPECT_EQ(SampleQuality(ramp, 123456), kQualityGood);
    ItemDef flaky = random;
    // The quality changes with each period: 999 is still in the first and good, 1000 opens the
    // second and is uncertain, 2000 opens the third and is good again.
    flaky.qualityPeriodMs = 1000;
    EXPECT_EQ(SampleQuality(flaky, 999), kQualityGood);
    EXPECT_EQ(SampleQuality(flaky, 1000), kQualityUncertain);
    EXPECT_EQ(SampleQuality(flaky, 2000), kQualityGood);

    ItemDef clock;
    clock.vartype = VT_DATE;
    clock.behaviour = Behaviour::Clock;
    // 2000-01-01 00:00:00 UTC is day 36526 of the VARIANT calendar.
    const FILETIME y2k = TicksToFileTime(125911584000000000ull);
    // A FILETIME counts 100 ns steps from 1601, and this one is 145731 whole days. The VARIANT
    // calendar starts 109205 days later, which leaves 36526.
    EXPECT_DOUBLE_EQ(SampleValue(clock, 0, y2k).get().date, 36526.0);
}

TEST(SimValues, DeadbandOnlyAppliesToRangedNumbers)
{
    ItemDef ranged;
    ranged.vartype = VT_R8;
    ranged.hasRange = true;
    ranged.low = 0;
    ranged.high = 200;
    ItemDef plain = ranged;
    plain.hasRange = false;
    // The two values lie just either side of the limit: 1 percent of the range of 200 is 2, so a
    // step of 1.9 is held back and one of 2.1 passes.
    const Variant a = NumberAs(VT_R8, 100), small = NumberAs(VT_R8, 101.9), big = NumberAs(VT_R8, 102.1);
    EXPECT_FALSE(PassesDeadband(ranged, a.get(), small.get(), 1.0f)); // limit is 2
    EXPECT_TRUE(PassesDeadband(ranged, a.get(), big.get(), 1.0f));
    EXPECT_TRUE(PassesDeadband(ranged, a.get(), small.get(), 0.0f));
    // Without a range there is nothing to take a percentage of, so the same small step passes.
    EXPECT_TRUE(PassesDeadband(plain, a.get(), small.get(), 1.0f));
    EXPECT_TRUE(SameValue(Variant::FromString("ON").get(), Variant::FromString("ON").get()));
    EXPECT_FALSE(SameValue(Variant::FromString("ON").get(), Variant::FromString("OFF").get()));
    // Equal numbers of different types do not count as the same value.
    EXPECT_FALSE(SameValue(NumberAs(VT_I2, 1).get(), NumberAs(VT_I4, 1).get()));
}
