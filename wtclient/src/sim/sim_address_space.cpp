/*
 * Builds the item lists of the built-in servers from code and one type table. BuildAddressSpace
 * picks a builder by exact name, and the builders make items through Dynamic, for values that
 * change by themselves, and Writable, for values that keep what is written. Each call returns a
 * fresh list and shares no changing state, so the calls can come in any order.
 */
#include "sim/sim_address_space.h"

#include <cstdio>

namespace wt::sim {
namespace {

struct TypeEntry {
    const char* name;
    VARTYPE vartype;
    Behaviour readOnlyBehaviour;
    double low, high;
    double initial;
};

// One read-only and one read-write item per data type.
constexpr TypeEntry kTypes[] = {
    {"Boolean", VT_BOOL, Behaviour::Toggle, 0, 1, 0},
    {"SByte", VT_I1, Behaviour::Ramp, -100, 100, -5},
    {"Byte", VT_UI1, Behaviour::Ramp, 0, 250, 5},
    {"Int16", VT_I2, Behaviour::Ramp, -1000, 1000, -300},
    {"UInt16", VT_UI2, Behaviour::Ramp, 0, 60000, 300},
    {"Int32", VT_I4, Behaviour::Ramp, -100000, 100000, -70000},
    {"UInt32", VT_UI4, Behaviour::Ramp, 0, 100000, 70000},
    {"Int", VT_INT, Behaviour::Random, -1000, 1000, -12},
    {"UInt", VT_UINT, Behaviour::Random, 0, 1000, 12},
    {"Float", VT_R4, Behaviour::Ramp, 0, 100, 1.5},
    {"Double", VT_R8, Behaviour::Random, 0, 100, 2.25},
    {"String", VT_BSTR, Behaviour::OnOff, 0, 0, 0},
    {"DateTime", VT_DATE, Behaviour::Clock, 0, 0, 45000.5},
};

// The range counts only for Ramp and Random: a Toggle built with 0 and 1 stores both numbers but
// has hasRange false.
ItemDef Dynamic(std::string id, VARTYPE vt, Behaviour b, double low, double high, uint32_t period)
{
    ItemDef d;
    d.id = std::move(id);
    d.vartype = vt;
    d.behaviour = b;
    d.hasRange = (b == Behaviour::Ramp || b == Behaviour::Random);
    d.low = low;
    d.high = high;
    d.periodMs = period;
    return d;
}

// behaviour stays at its default, Static. Without the last three arguments the item has no range,
// as with the Types.ReadWrite items.
ItemDef Writable(std::string id, VARTYPE vt, double initial, bool hasRange = false, double low = 0, double high = 0)
{
    ItemDef d;
    d.id = std::move(id);
    d.vartype = vt;
    d.writable = true;
    d.initial = initial;
    d.hasRange = hasRange;
    d.low = low;
    d.high = high;
    return d;
}

std::vector<ItemDef> StandardSpace()
{
    std::vector<ItemDef> items;
    for (int b = 1; b <= 2; ++b) {
        const std::string boiler = "Plant.Boiler" + std::to_string(b) + ".";
        // Periods grow with the boiler number, so the two boilers differ: Temperature gets 25000
        // ms for boiler 1 and 30000 ms for boiler 2, Running 5000 and 10000.
        items.push_back(Dynamic(boiler + "Temperature", VT_R8, Behaviour::Ramp, 20, 90, 20000 + 5000 * b));
        items.push_back(Dynamic(boiler + "Pressure", VT_R4, Behaviour::Random, 1, 3, 1000));
        items.push_back(Dynamic(boiler + "Running", VT_BOOL, Behaviour::Toggle, 0, 1, 5000 * b));
        items.push_back(Dynamic(boiler + "Status", VT_BSTR, Behaviour::OnOff, 0, 0, 4000 * b));
        items.push_back(Writable(boiler + "Setpoint", VT_R8, 65, true, 0, 100));
        items.push_back(Writable(boiler + "Enable", VT_BOOL, 1));
    }
    ItemDef flow = Dynamic("Plant.Boiler2.FlowSensor", VT_R4, Behaviour::Random, 0, 50, 1000);
    // Dynamic has no argument for this, so it is set on the result before the move into the list.
    flow.qualityPeriodMs = 7000;
    items.push_back(std::move(flow));
    items.push_back(Dynamic("Plant.Pump1.Speed", VT_R4, Behaviour::Ramp, 0, 1500, 30000));
    items.push_back(Dynamic("Plant.Pump1.Hours", VT_UI4, Behaviour::Ramp, 0, 100000, 3600000));
    items.push_back(Writable("Plant.Pump1.Command", VT_BSTR, 0));
    items.push_back(Writable("Plant.Pump1.SpeedSetpoint", VT_R4, 750, true, 0, 1500));
    for (const TypeEntry& t : kTypes) {
        items.push_back(Dynamic(std::string("Types.ReadOnly.") + t.name, t.vartype, t.readOnlyBehaviour, t.low,
                                t.high, t.readOnlyBehaviour == Behaviour::Random ? 1000 : 10000));
        items.push_back(Writable(std::string("Types.ReadWrite.") + t.name, t.vartype, t.initial));
    }
    return items;
}

// 10,000 fast ramps in 100 folders that change at every 100 ms sample, and
// 100 writable set points beside them.
std::vector<ItemDef> LargeSpace()
{
    std::vector<ItemDef> items;
    // The loops below make 100 * 100 ramps; that product and kLargeRampCount have to change
    // together.
    items.reserve(kLargeRampCount + 100);
    char id[64];
    for (int block = 0; block < 100; ++block) {
        for (int n = 0; n < 100; ++n) {
            std::snprintf(id, sizeof id, "Large.Block%02d.Item%02d", block, n);
            ItemDef d = Dynamic(id, VT_R8, Behaviour::Ramp, 0, 1000, 10000);
            // Spreads the items over the cycle: running number 1234 gives 8638, and 1500 gives
            // 10500, reduced to 500. 7 shares no factor with 10000, so no two of these ramps get
            // the same phase.
            d.phaseMs = static_cast<uint32_t>((block * 100 + n) * 7 % 10000);
            items.push_back(std::move(d));
        }
    }
    for (int n = 0; n < 100; ++n) {
        std::snprintf(id, sizeof id, "Large.Setpoints.Item%02d", n);
        items.push_back(Writable(id, VT_R8, n, true, 0, 1000));
    }
    return items;
}

// 100,000 ramps in 1000 folders, one minute per cycle.
std::vector<ItemDef> HugeSpace()
{
    std::vector<ItemDef> items;
    items.reserve(kHugeRampCount);
    char id[64];
    for (size_t i = 0; i < kHugeRampCount; ++i) {
        // Item 12345 becomes Huge.Block123.Item45. The zero padding makes text order equal to
        // numeric order.
        std::snprintf(id, sizeof id, "Huge.Block%03zu.Item%02zu", i / 100, i % 100);
        ItemDef d = Dynamic(id, VT_R8, Behaviour::Ramp, 0, 1000, 60000);
        // With more items than phases, the values repeat after 60000 items: items 0 and 60000 both
        // get 0.
        d.phaseMs = static_cast<uint32_t>(i * 7 % 60000);
        items.push_back(std::move(d));
    }
    return items;
}

} // namespace

std::vector<std::string> ServerNames()
{
    // A name listed here needs its branch in BuildAddressSpace; without one the list is empty and
    // CreateSimulationBackend returns null.
    return {kSimulationServerName, kLargeSimulationServerName, kHugeSimulationServerName};
}

std::vector<ItemDef> BuildAddressSpace(std::string_view server)
{
    if (server == kSimulationServerName)
        return StandardSpace();
    if (server == kLargeSimulationServerName)
        return LargeSpace();
    if (server == kHugeSimulationServerName)
        return HugeSpace();
    return {};
}

} // namespace wt::sim
