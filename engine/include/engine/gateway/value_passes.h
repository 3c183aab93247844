// The two passes of the 10 ms tick: OPC values into BACnet objects, and
// BACnet writes back to OPC items.
#pragma once

#include <functional>
#include <vector>

#include "engine/gateway/gateway_parts.h"
#include "engine/tag_database.h"

using PropertyWriter = std::function<int(const std::vector<PropertyWrite>&)>;
using OpcTagWriter = std::function<int(TagRecord&)>;
// Called with the records whose first good value came in this pass while
// their item's access was not known and not asked yet, before the values go
// to the objects.
using AccessLearner = std::function<void(const std::vector<TagRecord*>&)>;

// Takes the entries queued when the pass starts (newest first), converts
// each by its tag's object type, stores it in the record and writes
// reliability and present value of every touched object with one writer
// call.  1 when a batch was processed to the end, else 0.  While the
// database's updates are disabled it does nothing, unless onLoadWorker: the
// tag load's worker calls it between its records, when nothing else changes
// the records, the indexes or the OPC connections.
int ProcessOpcUpdates(TagDatabase& db, const PropertyWriter& writer, const AccessLearner& learnAccess = {},
                      bool onLoadWorker = false);

// Drains the write-back queue (newest first) and passes accepted writes on
// to OPC.  The tag keeps the item's value and state until the item reports
// the new value; a write the item cannot take is logged once per tag and
// cause and the object shows the item's value again (through writer).  A
// write the device refused stores its status and value in the tag.
// An object out of service is decoupled: a write of its present value
// changes neither the tag nor the item; when it returns to service the tag's
// newest OPC value and reliability go to the object through writer.
// While the database's updates are disabled (a tag load or automatic
// creation is adding records on its worker) the queue is left as it is, so
// the pass never reads the indexes or the OPC connections the worker
// changes.  1 when at least one entry was handled, else 0.
int ProcessBacnetWrites(TagDatabase& db, const OpcTagWriter& writeOpcTag, const PropertyWriter& writer = {});
