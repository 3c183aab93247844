#include "services/service_context.h"

#include "codec/tag_codec.h"

namespace stavik {

BacnetObject* ResolveObject(ObjectDatabase& db, uint32_t type, uint32_t instance) {
    if (type == object_type::kDevice && instance == kWildcardInstance)
        return &db.device();
    return db.find(type, instance);
}

namespace {

PropertyChange& AddChange(ChangeSet& changes, const BacnetObject& object, uint32_t propertyId, int32_t arrayIndex,
                          uint8_t priority) {
    PropertyChange& change = changes.properties.emplace_back();
    change.objectType = object.type();
    change.instance = object.instance();
    change.propertyId = propertyId;
    change.arrayIndex = arrayIndex;
    change.priority = priority;
    return change;
}

[[gnu::noinline]] void NoteEffects(ChangeSet& changes, const BacnetObject& object, const WriteOutcome& outcome) {
    if (outcome.changed && changes.covWanted) {
        if (changes.covObjects.capacity() == 0)
            changes.covObjects.reserve(64);
        changes.covObjects.push_back(codec::PackObjectId(object.type(), object.instance()));
    }
    if (outcome.renamed)
        changes.revisionChanged = true;
}

} // namespace

// Program writes are reported only when they change something, so that the
// value updates of every tick do not mark the device as changed; the report
// borrows the caller's value.
void RecordProgramChange(ChangeSet& changes, const BacnetObject& object, uint32_t propertyId, int32_t arrayIndex,
                         uint8_t priority, const BACnetData& written, const WriteOutcome& outcome) {
    if (changes.covWanted || outcome.renamed)
        NoteEffects(changes, object, outcome);
    AddChange(changes, object, propertyId, arrayIndex, priority).written = &written;
}

// An accepted workstation write is always reported; a command of a
// commandable object's Present_Value (or its relinquish) is also forwarded,
// carrying the Present_Value that results.
void RecordNetworkWrite(ChangeSet& changes, const BacnetObject& object, uint32_t propertyId, int32_t arrayIndex,
                        uint8_t priority, const BACnetData& written, const WriteOutcome& outcome) {
    NoteEffects(changes, object, outcome);
    if (propertyId == prop::kRelinquishDefault && !outcome.presentValue.empty()) {
        PropertyChange& pv = AddChange(changes, object, prop::kPresentValue, arrayIndex, priority);
        pv.value = outcome.presentValue;
        pv.forward = true;
    }
    const bool commandedPv = propertyId == prop::kPresentValue && object.def().commandable;
    PropertyChange& change = AddChange(changes, object, propertyId, arrayIndex, priority);
    change.forward = commandedPv;
    change.value = commandedPv ? outcome.presentValue : Value(written);
}

} // namespace stavik
