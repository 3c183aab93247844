// The program's view of objects: object records (StavikObject), creation
// texts and property value elements, applied to and read from the database.
#pragma once

#include <cstdint>
#include <string>

#include "objects/object_database.h"
#include "services/service_context.h"
#include "stavik.h"

namespace stavik {

// Status words the stack gives records it fills.
inline constexpr uint32_t kRecordUnknownObject = 1; // no such object in the device
inline constexpr uint32_t kRecordDevice = 2;        // the Device object: not one of the saved objects

// Results of a creation (results[i] of stavik_insert_object): 0 or a BACnet error code.
int32_t CreationResultCode(CreateStatus status);

// Creates the object a record describes, with the record's property values.
// A record for an identifier that exists changes nothing and keeps that
// object; the Device record configures the device (name, APDU settings).
CreateStatus CreateFromRecord(ObjectDatabase& db, const StavikObject& record, ChangeSet& changes);
// "%d;%d;%d;%s;": device instance; type; instance; name (up to the last ';').
CreateStatus CreateFromText(ObjectDatabase& db, const char* text, size_t maxLength, ChangeSet& changes);
// Fills the record (key set) with the object's name and stored properties;
// records in ascending identifier order find their objects through the cursor.
void FillRecord(const ObjectDatabase& db, StavikObject& record, ObjectDatabase::Cursor& cursor);
bool DeleteForRecord(ObjectDatabase& db, const StavikObject& record, ChangeSet& changes);

// Property value elements; each element's error word is set (0 done, else class << 16 | code).
void ReadElement(const ObjectDatabase& db, StavikPropertyValue& element);
// Lists sorted by object find their objects through the cursor.
void WriteElement(ObjectDatabase& db, StavikPropertyValue& element, ChangeSet& changes, ObjectDatabase::Cursor& cursor);

} // namespace stavik
