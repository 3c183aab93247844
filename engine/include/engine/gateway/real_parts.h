// The production device and OPC parts of the gateway: the CBACnetServer and
// the OpcConnectionManager.
#pragma once

#include <memory>

#include "engine/gateway/gateway_parts.h"

std::unique_ptr<GatewayDevice> MakeStackDevice();
// A server's announced shutdown counts as a lost connection (retried until it is back).
std::unique_ptr<GatewayOpc> MakeOpcConnections();
