// What a service handler gets and gives: the request's service data, the
// device's objects, the changes it made (for callbacks and COV), and the
// reply to send.  Handlers are plain functions over bytes and the database.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "net/network_layer.h"
#include "objects/object_database.h"
#include "objects/property_access.h"

namespace stavik {

class CovSubscriptions;

struct ServiceReply {
    enum class Kind { SimpleAck, ComplexAck, Error, Reject, Abort, None };
    Kind kind = Kind::SimpleAck;
    uint8_t errorClass = 0;
    uint8_t errorCode = 0;
    uint8_t reason = 0;        // reject or abort reason
    std::vector<uint8_t> data; // complex ack data, or an error payload of the service's own form
    bool ownErrorPayload = false;

    void complexAck() { kind = Kind::ComplexAck; }
    void error(PropertyError e) {
        kind = Kind::Error;
        errorClass = static_cast<uint8_t>(e.errorClass);
        errorCode = e.code;
    }
    void reject(uint8_t why) { kind = Kind::Reject, reason = why; }
    void abort(uint8_t why) { kind = Kind::Abort, reason = why; }
    void none() { kind = Kind::None; }
};

// One accepted change of a property, as the property-change callback reports it.
struct PropertyChange {
    uint32_t objectType = 0;
    uint32_t instance = 0;
    uint32_t propertyId = 0;
    int32_t arrayIndex = -1;
    uint8_t priority = 0;
    Value value;
    bool forward = false; // a workstation's command for the program to pass on
    // A program write's value, borrowed from the caller's element (which
    // outlives the commit) instead of copied into value.
    const BACnetData* written = nullptr;

    const BACnetData& reported() const { return written ? *written : value.raw(); }
};

struct ChangeSet {
    std::vector<PropertyChange> properties;
    std::vector<uint32_t> covObjects; // packed identifiers whose values changed
    bool objectsChanged = false;      // created or deleted
    bool revisionChanged = false;     // Database_Revision moved
    bool covWanted = true;            // false: no subscription, covObjects stays empty
    bool empty() const { return properties.empty() && covObjects.empty() && !objectsChanged && !revisionChanged; }
    // Empties the set and keeps its storage.
    void clear() {
        properties.clear();
        covObjects.clear();
        objectsChanged = revisionChanged = false;
        covWanted = true;
    }
};

// Device communication state (DeviceCommunicationControl).
enum class Communication : uint8_t { Enabled = 0, Disabled = 1, InitiationDisabled = 2 };

// What services need from the running stack beyond the database.
class ServiceHost {
public:
    virtual ~ServiceHost() = default;
    virtual void sendUnconfirmed(const BacnetAddress& to, uint8_t service, std::span<const uint8_t> data) = 0;
    virtual CovSubscriptions* covSubscriptions() = 0;
    // duration 0: until changed again
    virtual void setCommunication(Communication state, uint32_t minutes) = 0;
    virtual Communication communication() const = 0;
    virtual void reinitialize(uint32_t state) = 0;
    virtual const std::string& password() const = 0;
    // Whether an answer to a Who-Is may go out now: the running device caps
    // them so that a flood of requests cannot make it flood the network.
    enum class Answer { Broadcast, Direct };
    virtual bool mayAnswer(Answer) { return true; }
};

struct ServiceContext {
    ObjectDatabase& db;
    ChangeSet& changes;
    const BacnetAddress& source;
    ServiceHost& host;
    size_t maxReplyBytes = 1u << 22; // largest reply the requester can take (segmented)
    uint8_t tooLargeReason = abort_reason::kBufferOverflow; // the abort for a reply beyond maxReplyBytes
};

using ConfirmedHandler = void (*)(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply);
using UnconfirmedHandler = void (*)(ServiceContext& ctx, std::span<const uint8_t> request);

// The Device object named by an identifier, where instance 4194303 means this device.
BacnetObject* ResolveObject(ObjectDatabase& db, uint32_t type, uint32_t instance);

// The parts of RecordWrite: a program write that changed something, and a
// workstation's accepted write.
void RecordProgramChange(ChangeSet& changes, const BacnetObject& object, uint32_t propertyId, int32_t arrayIndex,
                         uint8_t priority, const BACnetData& written, const WriteOutcome& outcome);
void RecordNetworkWrite(ChangeSet& changes, const BacnetObject& object, uint32_t propertyId, int32_t arrayIndex,
                        uint8_t priority, const BACnetData& written, const WriteOutcome& outcome);

// Records a write's effects in the change set; a program write that changed
// nothing (most of every tick's writes) leaves at once.
inline void RecordWrite(ChangeSet& changes, const BacnetObject& object, uint32_t propertyId, int32_t arrayIndex,
                        uint8_t priority, const BACnetData& written, const WriteOutcome& outcome, WriteOrigin origin) {
    if (origin == WriteOrigin::Network)
        RecordNetworkWrite(changes, object, propertyId, arrayIndex, priority, written, outcome);
    else if (outcome.changed)
        RecordProgramChange(changes, object, propertyId, arrayIndex, priority, written, outcome);
}

} // namespace stavik
