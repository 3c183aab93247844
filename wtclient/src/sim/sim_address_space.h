// Address space of the built-in simulation servers: item definitions only.
// Item identifiers use "." between folder levels ("Plant.Boiler1.Temperature").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant.h"

namespace wt::sim {

inline constexpr const char* kSimulationServerName = "Halvorn.Simulation.1";
// Every built-in server's name starts so; no OPC UA server is looked for under it.
inline constexpr const char* kSimulationServerPrefix = "Halvorn.Simulation.";
inline constexpr const char* kLargeSimulationServerName = "Halvorn.Simulation.Large";
// Items of the large server that change all the time (it has 100 writable more).
inline constexpr size_t kLargeRampCount = 10000;
// 100,000 slow ramps, for start-up and memory figures at full size.
inline constexpr const char* kHugeSimulationServerName = "Halvorn.Simulation.Huge";
inline constexpr size_t kHugeRampCount = 100000;

// How a read-only item changes over time.  Writable items are Static: they
// keep the last value written.
enum class Behaviour : uint8_t { Static, Ramp, Random, Toggle, OnOff, Clock };

// How an item behaves, without its identifier (a server keeps the
// identifiers packed apart).  Ordered by size.
struct ItemModel {
    double low = 0.0, high = 0.0;
    double initial = 0.0; // Static items; strings start as "OFF" / their text
    uint32_t periodMs = 1000; // ramp cycle, random and toggle step
    uint32_t phaseMs = 0;
    uint32_t qualityPeriodMs = 0; // non-zero: quality alternates good / uncertain
    VARTYPE vartype = VT_EMPTY;
    bool writable = false;
    Behaviour behaviour = Behaviour::Static;
    bool hasRange = false; // analog range (low..high) for ramps, random values and the deadband
};

struct ItemDef : ItemModel {
    std::string id;
};

// The definitions of a simulation server, or an empty list for an unknown name.
std::vector<ItemDef> BuildAddressSpace(std::string_view server);
std::vector<std::string> ServerNames();

} // namespace wt::sim
