/*
 * Carries objects between the program's records, creation texts and property elements and the
 * object database. Creation goes through db.create, and what a record carries is applied only to
 * an object that was newly made. A successful creation or deletion then bumps the database
 * revision and sets the change flags, while an element write is reported through RecordWrite.
 * FillRecord and ReadElement go the other way, copying names and values out. Keys are checked
 * against this device and for negative numbers before they are cast to unsigned for a lookup.
 */
#include "objects/record_bridge.h"
#include "codec/zeroed.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "codec/tag_codec.h"
#include "data/object_record.h"
#include "data/value.h"

namespace stavik {

namespace {

constexpr int32_t kUnsupportedObjectType = 36;

// The length may or may not count a closing zero byte, so one is dropped: "abc" with length 3 and
// with length 4 both give "abc". A string holding just the zero byte gives an empty name, which
// callers treat as no name.
std::string NameOf(const BACnetCharacterString& s) {
    if (!s.data || s.length == 0)
        return {};
    uint32_t n = s.length;
    if (s.data[n - 1] == '\0')
        --n;
    return std::string(s.data, n);
}

std::string DefaultName(const StavikObject& r) {
    return "Object " + std::to_string(r.object_type) + " " + std::to_string(r.object_instance);
}

bool IsOurs(const ObjectDatabase& db, int32_t deviceInstance) {
    return deviceInstance == static_cast<int32_t>(db.deviceInstance());
}

// Call this once per object made, after its values are in place, so that one creation moves the
// revision by one step however many properties it brought.
void MarkCreated(ObjectDatabase& db, ChangeSet& changes) {
    db.bumpDatabaseRevision();
    changes.objectsChanged = true;
    changes.revisionChanged = true;
}

// The class fills the upper 16 bits and the code the lower: class 2 with code 37 gives 0x00020025.
uint32_t ErrorWord(const PropertyError& e) {
    return (static_cast<uint32_t>(e.errorClass) << 16) | e.code;
}

void RestoreSlots(BacnetObject& object, const BACnetData& array) {
    // The tag must be checked before u.list is touched, since the union holds something else for
    // other types. Objects without a priority array ignore the value.
    if (array.tag != STAVIK_TYPE_PRIORITY_ARRAY || !object.def().commandable)
        return;
    PrioritySlots& slots = object.slots();
    // The shorter of list and slots sets the end: a list of 4 elements fills slots 0 to 3 and
    // leaves the others as they are.
    for (uint32_t i = 0; i < array.u.list.count && i < slots.size(); ++i) {
        const BACnetData& e = array.u.list.elements[i];
        // NULL and EMPTY elements both become an empty Value, so a slot that holds no command has
        // a single form.
        slots[i] = e.tag == STAVIK_TYPE_NULL || e.tag == STAVIK_TYPE_EMPTY ? Value() : Value(e);
    }
}

// Device settings of a Device record: name, APDU values and writable text properties.
void ConfigureDevice(ObjectDatabase& db, const StavikObject& record, ChangeSet& changes) {
    BacnetObject& device = db.device();
    const std::string name = NameOf(record.object_name);
    // rename answers Created when the new name was taken; any other status leaves the revision
    // flag alone, and the remaining settings are still applied.
    if (!name.empty() && db.rename(device, name) == CreateStatus::Created)
        changes.revisionChanged = true;
    const StavikPropertyBlock* block = record.properties;
    if (!block)
        return;
    // a zero timeout is unset; a block that sets the APDU timeout sets the
    // retries too, and no retries (0) is one of their values
    if (block->apdu_timeout) {
        device.set(prop::kApduTimeout, Value::Unsigned(block->apdu_timeout));
        device.set(prop::kNumberOfApduRetries, Value::Unsigned(block->apdu_retries));
    } else if (block->apdu_retries) {
        // Timeout 0 with retries 2 changes the retries alone; with both at 0 the device keeps its
        // current values.
        device.set(prop::kNumberOfApduRetries, Value::Unsigned(block->apdu_retries));
    }
    if (block->apdu_segment_timeout)
        device.set(prop::kApduSegmentTimeout, Value::Unsigned(block->apdu_segment_timeout));
    for (uint32_t i = 0; i < block->count && block->items; ++i) {
        const StavikProperty& p = block->items[i];
        // Other properties in a Device record are passed over. These two go through the regular
        // write path with the program's rights, and a refused write does not stop the loop.
        if (p.property_id == prop::kDescription || p.property_id == prop::kLocation) {
            WriteOutcome outcome;
            WritePropertyValue(db, device, p.property_id, kWholeProperty, p.value, 0, WriteOrigin::Program, outcome);
        }
    }
}

} // namespace

int32_t CreationResultCode(CreateStatus status) {
    switch (status) {
    case CreateStatus::Created:
    // Inserting an identifier that is already there counts as success, so a program can insert its
    // saved objects again without an error.
    case CreateStatus::Exists: return 0;
    case CreateStatus::DuplicateName: return error_code::kDuplicateName;
    case CreateStatus::UnsupportedType: return kUnsupportedObjectType;
    case CreateStatus::InvalidInstance: return error_code::kValueOutOfRange;
    case CreateStatus::InvalidName: return error_code::kValueOutOfRange;
    }
    return error_code::kOther;
}

CreateStatus CreateFromRecord(ObjectDatabase& db, const StavikObject& record, ChangeSet& changes) {
    if (record.object_type == static_cast<int32_t>(object_type::kDevice)) {
        ConfigureDevice(db, record, changes);
        // A Device record never creates anything; Exists becomes result 0 in CreationResultCode.
        return CreateStatus::Exists;
    }
    if (!IsOurs(db, record.device_instance) || record.object_instance < 0 || record.object_type < 0)
        return CreateStatus::InvalidInstance;
    std::string name = NameOf(record.object_name);
    if (name.empty())
        name = DefaultName(record);
    // create sets this pointer for a new object; it is used only after the status proved to be
    // Created.
    BacnetObject* object = nullptr;
    const CreateStatus status = db.create(static_cast<uint32_t>(record.object_type),
                                          static_cast<uint32_t>(record.object_instance), name, &object);
    if (status != CreateStatus::Created)
        return status;
    if (const StavikPropertyBlock* block = record.properties) {
        object->setFilePath(NameOf(block->file_path));
        for (uint32_t i = 0; i < block->count && block->items; ++i) {
            const StavikProperty& p = block->items[i];
            // The array is handled before the definition lookup because it lives in the object's
            // slots; the Stored test below would drop it if its definition says Computed.
            if (p.property_id == prop::kPriorityArray) {
                RestoreSlots(*object, p.value);
                continue;
            }
            const PropertyDef* def = FindPropertyDef(object->def(), p.property_id);
            // The name was already given to create, which can refuse a duplicate; setting it here
            // would go round that check. Unknown and computed properties are skipped without
            // failing the creation.
            if (!def || def->source != Source::Stored || p.property_id == prop::kObjectName)
                continue;
            // A value of another type is dropped: an UNSIGNED for a property defined as REAL
            // leaves what the object had. The write rule is not consulted, so a stored property
            // marked ReadOnly can be restored as well.
            if (def->valueType == 0 || p.value.tag == def->valueType)
                object->set(p.property_id, Value(p.value));
        }
    }
    MarkCreated(db, changes);
    return status;
}

CreateStatus CreateFromText(ObjectDatabase& db, const char* text, size_t maxLength, ChangeSet& changes) {
    if (!text)
        return CreateStatus::InvalidName;
    // The search for the end stops at maxLength, so the text needs no terminator within that
    // length.
    const std::string_view s(text, strnlen(text, maxLength));
    // three numbers, each ended by ';', then the name up to the final ';'
    long numbers[3];
    size_t pos = 0;
    for (long& n : numbers) {
        const size_t semi = s.find(';', pos);
        // Eleven characters are enough for any 32-bit number with its sign, as in "-2147483648".
        // An empty field is refused here because strtol would turn it into 0.
        if (semi == std::string_view::npos || semi == pos || semi - pos > 11)
            return CreateStatus::InvalidInstance;
        const std::string field(s.substr(pos, semi - pos));
        char* end = nullptr;
        n = std::strtol(field.c_str(), &end, 10);
        // strtol stops at the first character it can't use, so "12x" ends on the x and is refused.
        if (!end || *end != '\0')
            return CreateStatus::InvalidInstance;
        pos = semi + 1;
    }
    // Searching from the end lets a name contain semicolons: in "5;0;1;a;b;" pos is 6 and last is
    // 9, giving "a;b". For "5;0;1;" last is 5, before pos, so the closing semicolon of the name is
    // missing.
    const size_t last = s.rfind(';');
    if (last == std::string_view::npos || last < pos)
        return CreateStatus::InvalidName;
    // The ranges are checked on the long values, before the casts to uint32_t could turn a
    // negative number into a large one.
    if (numbers[0] != static_cast<long>(db.deviceInstance()) || numbers[1] < 0 || numbers[1] > 1023 ||
        numbers[2] < 0 || numbers[2] > static_cast<long>(kMaxInstance))
        return CreateStatus::InvalidInstance;
    // The database has its own Device object, so a text can't create one.
    if (numbers[1] == static_cast<long>(object_type::kDevice))
        return CreateStatus::InvalidInstance;
    const CreateStatus status = db.create(static_cast<uint32_t>(numbers[1]), static_cast<uint32_t>(numbers[2]),
                                          s.substr(pos, last - pos));
    if (status == CreateStatus::Created)
        MarkCreated(db, changes);
    return status;
}

namespace {

bool SameString(const BACnetCharacterString& s, std::string_view text) {
    // The record's length counts a closing zero, so "abc" matches a length of 4. A string stored
    // without that zero counts as different and is assigned again.
    return s.data && s.length == text.size() + 1 && std::memcmp(s.data, text.data(), text.size()) == 0;
}

// Deep copy into the block's item, left alone when it already holds that value.
void PutProperty(StavikPropertyBlock& block, uint32_t propertyId, const BACnetData& value, uint32_t& from) {
    // from is shared by the PutProperty calls of one FillRecord, so the calls belong in the order
    // in which the properties are visited.
    BACnetData* slot = data::FindOrAddPropertyFrom(block, propertyId, from);
    if (!slot || ValuesEqual(*slot, value))
        return;
    // The old value must be cleared first, or the memory it owns would be lost when the copy
    // overwrites it.
    data::ClearValue(*slot);
    data::CopyValue(*slot, value);
}

} // namespace

void FillRecord(const ObjectDatabase& db, StavikObject& record, ObjectDatabase::Cursor& cursor) {
    const BacnetObject* object = nullptr;
    if (IsOurs(db, record.device_instance) && record.object_type >= 0 && record.object_instance >= 0)
        object = db.find(static_cast<uint32_t>(record.object_type), static_cast<uint32_t>(record.object_instance),
                         cursor);
    if (!object) {
        record.status = kRecordUnknownObject;
        return;
    }
    // Stored properties are counted beforehand because the block is asked for with its room. The
    // count is an upper limit, since empty values are left out later.
    uint32_t stored = 0;
    object->forEachStored([&stored](uint32_t, const Value&) { ++stored; });
    const uint32_t room = stored + (object->slotsIfAny() ? 1 : 0);
    StavikPropertyBlock* block = data::PropertyBlockOf(record, room);
    // The name is assigned only when it differs. If the block or the name can't be provided, the
    // record gets the same status as one without an object.
    if (!block || (!SameString(record.object_name, object->name()) &&
                   !data::AssignString(record.object_name, object->name().data(),
                                       static_cast<uint32_t>(object->name().size()), 0))) {
        record.status = kRecordUnknownObject;
        return;
    }
    record.status = 0;
    // The block may hold items from an earlier fill, so room is added to its present count.
    data::ReserveProperties(*block, block->count + room);
    uint32_t from = 0;
    object->forEachStored([&](uint32_t id, const Value& value) {
        if (!value.empty())
            PutProperty(*block, id, value.raw(), from);
    });
    if (object->slotsIfAny()) {
        const PropertyDef* def = FindPropertyDef(object->def(), prop::kPriorityArray);
        Value array;
        // ReadPropertyValue returns an error or nothing, so the negation means success. An array
        // defined as Stored is excluded because the loop above has already put it.
        if (def && def->source != Source::Stored &&
            !ReadPropertyValue(db, *object, prop::kPriorityArray, kWholeProperty, array) && !array.empty())
            PutProperty(*block, prop::kPriorityArray, array.raw(), from);
    }
    if (!SameString(block->file_path, object->filePath()))
        data::AssignString(block->file_path, object->filePath().data(),
                           static_cast<uint32_t>(object->filePath().size()), 0);
    if (object->type() == object_type::kDevice) {
        block->instance_set = 1;
        block->apdu_timeout = db.apduTimeoutMs();
        block->apdu_segment_timeout = db.apduSegmentTimeoutMs();
        block->apdu_retries = db.apduRetries();
        // This replaces the 0 set above, so callers can tell the Device record from those of saved
        // objects.
        record.status = kRecordDevice;
    }
}

bool DeleteForRecord(ObjectDatabase& db, const StavikObject& record, ChangeSet& changes) {
    if (!IsOurs(db, record.device_instance) || record.object_type < 0 || record.object_instance < 0)
        return false;
    // The revision moves only when an object was really removed; a repeated delete returns false
    // and changes nothing.
    if (!db.remove(static_cast<uint32_t>(record.object_type), static_cast<uint32_t>(record.object_instance)))
        return false;
    db.bumpDatabaseRevision();
    changes.objectsChanged = changes.revisionChanged = true;
    return true;
}

void ReadElement(const ObjectDatabase& db, StavikPropertyValue& e) {
    const BacnetObject* object = nullptr;
    if (IsOurs(db, e.device_instance) && e.object_type >= 0 && e.object_instance >= 0)
        object = db.find(static_cast<uint32_t>(e.object_type), static_cast<uint32_t>(e.object_instance));
    if (!object) {
        e.error = ErrorWord(errors::kUnknownObject);
        return;
    }
    Value v;
    if (auto err = ReadPropertyValue(db, *object, static_cast<uint32_t>(e.property_id), e.array_index, v)) {
        // On an error the element keeps its previous value, so the error word must be looked at
        // first.
        e.error = ErrorWord(*err);
        return;
    }
    data::ClearValue(e.value);
    e.value = v.raw(); // the element takes over what the value owns
    // Without this both the element and v would own the same memory, and v's destructor would free
    // it under the element.
    Zero(v.raw());
    e.error = 0;
}

void WriteElement(ObjectDatabase& db, StavikPropertyValue& e, ChangeSet& changes, ObjectDatabase::Cursor& cursor) {
    BacnetObject* object = nullptr;
    if (IsOurs(db, e.device_instance) && e.object_type >= 0 && e.object_instance >= 0)
        object = db.find(static_cast<uint32_t>(e.object_type), static_cast<uint32_t>(e.object_instance), cursor);
    if (!object) {
        e.error = ErrorWord(errors::kUnknownObject);
        return;
    }
    // Priorities outside 1 to 16 become 0: 8 stays 8, while 17 and -1 turn into 0. The range test
    // comes before the narrowing cast, which would otherwise make 257 into 1.
    const uint8_t priority = e.priority >= 1 && e.priority <= 16 ? static_cast<uint8_t>(e.priority) : 0;
    WriteOutcome outcome;
    if (auto err = WritePropertyValue(db, *object, static_cast<uint32_t>(e.property_id), e.array_index, e.value,
                                      priority, WriteOrigin::Program, outcome)) {
        e.error = ErrorWord(*err);
        return;
    }
    // Reached only after a successful write, so a refused one leaves no trace in the change set.
    RecordWrite(changes, *object, static_cast<uint32_t>(e.property_id), e.array_index, priority, e.value, outcome,
                WriteOrigin::Program);
    e.error = 0;
}

} // namespace stavik
