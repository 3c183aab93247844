// The states of tags that the value passes do not carry: after a load, what
// every object shows before its first value, and a server's loss.
#pragma once

#include <vector>

#include "engine/gateway/gateway_parts.h"
#include "engine/tag_database.h"

// After a document load or an automatic creation: reads which tag objects
// are out of service, gives every tag without a value its fault (item
// refused: configuration-error; server not reached: communication-failure;
// waiting: unreliable-other), and flags each object of types 0..5 that no
// tag maps (configuration-error; kept with its values, logged).
void PublishTagStates(TagDatabase& db, GatewayDevice& device, GatewayOpc& opc);
// Only the out-of-service and override flags of every tag from its object
// (before a load, whose values must not reach an object out of service).
void ReadObjectFlags(TagDatabase& db, GatewayDevice& device);

// A change of the connection states: the tags of a server that is not
// connected (lost, or not reached yet) show communication-failure until
// values arrive again; one error line when a server goes down, one
// information line when it is back.
void ApplyConnectionStates(TagDatabase& db, GatewayDevice& device, const std::vector<OpcServerState>& states);

// OPC writes the server refused after they were sent (item handles): each
// logged once per tag, the object shows the tag's last OPC value again.
void ShowRefusedOpcWrites(TagDatabase& db, GatewayDevice& device, const std::vector<int32_t>& itemHandles);
