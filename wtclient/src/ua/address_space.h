// Enumeration of the address space below the Objects folder, and the data
// type and access rights of variables.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ua/client.h"

namespace wt::ua {

struct VariableInfo {
    NodeId node;
    BuiltinType type = BuiltinType::Null; // resolved built-in type
    bool isArray = false;
    uint32_t access = 0; // bit 0 readable, bit 1 writable, for the session's user
};

// Every Variable reachable over hierarchical references (properties and
// the Server object excluded), each once, in breadth-first order.
// nullopt when a request fails.
std::optional<std::vector<NodeId>> BrowseVariables(Client& client);

// Type and access of each node; nodes that are not readable variables
// come back with status set.
struct VariableInfoResult {
    StatusCode status = 0;
    VariableInfo info;
};
// Attributes read per node.
constexpr size_t kVariableInfoAttributes = 4;
std::optional<std::vector<VariableInfoResult>> ReadVariableInfo(Client& client, const std::vector<NodeId>& nodes);

// The current value of each node, with its status and source time.
std::optional<std::vector<DataValue>> ReadValues(Client& client, const std::vector<NodeId>& nodes);

// EURange {low, high} of each node, where it has one.
struct RangeResult {
    bool found = false;
    double low = 0, high = 0;
};
std::optional<std::vector<RangeResult>> ReadRanges(Client& client, const std::vector<NodeId>& nodes);

// NodeId of a parsed item identifier, resolving nsu= with the server's
// namespace table; nullopt when the namespace is unknown.
std::optional<NodeId> ResolveNodeId(const ExpandedNodeId& id, const std::vector<std::string>& namespaces);

} // namespace wt::ua
