// Automatic creation: a tag and a BACnet object for every item of one OPC
// server, chosen by the mapping rules.
#pragma once

#include <functional>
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

// What one run did with the server's items.
struct AutoCreateReport {
    bool Connected = false;
    int Added = 0;    // new tags and objects
    int Kept = 0;     // items that already had a tag: type, instance and name unchanged
    int Unmapped = 0; // no enabled rule for the item's data type and access
    int Skipped = 0;  // no type information, or refused by the database
};

// Both modes of the tag load bind each record's handles as soon as its item
// is added; betweenRecords, when set, is called on the worker after every
// kRecordsBetweenPasses items (the gateway applies the values of the items
// added so far) and, in automatic creation, once at the end.
constexpr int kRecordsBetweenPasses = 256;

// The work of the tag load in automatic-creation mode.  Tag names use the
// local form even when MachineName is set.  An item whose tag exists keeps
// that tag as it is; an item that no enabled rule maps is left out.  The
// objects queued so far are created before each betweenRecords call.
AutoCreateReport AutoCreateTags(const AutoCreateSettings& settings, TagDatabase& db, GatewayOpc& opc,
                                TagLoadProgress& progress, const std::function<void()>& betweenRecords = {});

// The work of the tag load in load mode: the OPC item of every record.
void LoadAllOpcTags(TagDatabase& db, GatewayOpc& opc, TagLoadProgress& progress,
                    const std::function<void()>& betweenRecords = {});
