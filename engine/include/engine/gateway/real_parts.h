// The production device and OPC parts of the gateway: the CBACnetServer and
// the OpcConnectionManager.
#pragma once

#include <functional>
#include <memory>

#include "engine/gateway/gateway_parts.h"

std::unique_ptr<GatewayDevice> MakeStackDevice();
// closeRequest runs once when an OPC server announces its shutdown.
std::unique_ptr<GatewayOpc> MakeOpcConnections(std::function<void()> closeRequest);
