// Automatic creation: a tag and a BACnet object for every item of one OPC
// server, chosen by the mapping rules.
#pragma once

#include <string>

#include "engine/gateway/gateway_parts.h"
#include "engine/gateway/mapping_rules.h"
#include "engine/gateway/tag_load.h"
#include "engine/tag_database.h"

struct AutoCreateSettings {
    std::string ServerName;
    std::string MachineName; // empty: this machine
    MappingRules Rules = DefaultMappingRules();
};

// The work of the tag load in automatic-creation mode.  Tag names use the
// local form even when MachineName is set.
void AutoCreateTags(const AutoCreateSettings& settings, TagDatabase& db, GatewayOpc& opc,
                    TagLoadProgress& progress);

// The work of the tag load in load mode: the OPC item of every record.
void LoadAllOpcTags(TagDatabase& db, GatewayOpc& opc, TagLoadProgress& progress);
