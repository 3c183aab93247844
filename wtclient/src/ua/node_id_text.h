// NodeId texts: "i=85", "ns=2;s=Plant.Boiler1.Temp", "nsu=URI;g=...", "b=<base64>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ua/types.h"

namespace wt::ua {

// nsu= gives namespaceUri (id.ns left 0 until resolved); nullopt on bad text.
std::optional<ExpandedNodeId> ParseNodeId(std::string_view text);
std::string FormatNodeId(const NodeId& id);

std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

} // namespace wt::ua
