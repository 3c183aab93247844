#include "services/service_context.h"

#include "codec/tag_codec.h"

namespace stavik {

BacnetObject* ResolveObject(ObjectDatabase& db, uint32_t type, uint32_t instance) {
    if (type == object_type::kDevice && instance == kWildcardInstance)
        return &db.device();
    return db.find(type, instance);
}

// Program writes are reported only when they change something, so that the
// value updates of every tick do not mark the device as changed.  An
// accepted workstation write is always reported; a command of a commandable
// object's Present_Value (or its relinquish) is also forwarded, carrying the
// Present_Value that results.
void RecordWrite(ChangeSet& changes, const BacnetObject& object, uint32_t propertyId, int32_t arrayIndex,
                 uint8_t priority, const BACnetData& written, const WriteOutcome& outcome, WriteOrigin origin) {
    const bool network = origin == WriteOrigin::Network;
    if (outcome.changed && changes.covObjects.capacity() == 0)
        changes.covObjects.reserve(64);
    if (outcome.changed)
        changes.covObjects.push_back(codec::PackObjectId(object.type(), object.instance()));
    if (outcome.renamed)
        changes.revisionChanged = true;
    if (!outcome.changed && !network)
        return;
    PropertyChange change;
    change.objectType = object.type();
    change.instance = object.instance();
    change.propertyId = propertyId;
    change.arrayIndex = arrayIndex;
    change.priority = priority;
    const bool commandedPv = network && propertyId == prop::kPresentValue && object.def().commandable;
    change.forward = commandedPv;
    change.value = commandedPv ? outcome.presentValue : Value(written);
    if (network && propertyId == prop::kRelinquishDefault && !outcome.presentValue.empty()) {
        PropertyChange pv = change;
        pv.propertyId = prop::kPresentValue;
        pv.value = outcome.presentValue;
        pv.forward = true;
        changes.properties.push_back(std::move(pv));
    }
    changes.properties.push_back(std::move(change));
}

} // namespace stavik
