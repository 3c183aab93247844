/*
 * Maps the service choice byte of a request to its handler or to a readable name. Two constant
 * tables hold the handlers, one for confirmed and one for unconfirmed services; the finders scan
 * them and return null for a choice without an entry. The name arrays are separate and cover more
 * choices than the tables, so a service that is not served can still be named.
 */
#include "services/service_table.h"

#include <iterator>

#include "services/atomic_file.h"
#include "services/cov_subscriptions.h"
#include "services/device_control.h"
#include "services/discovery.h"
#include "services/read_property.h"
#include "services/write_property.h"

namespace stavik {

namespace {

// The last field is true for the two services that must stay reachable while communication is
// disabled, since a DeviceCommunicationControl request is what can enable it again.
constexpr ConfirmedService kConfirmed[] = {
    {service::kReadProperty, HandleReadProperty, false},
    {service::kReadPropertyMultiple, HandleReadPropertyMultiple, false},
    {service::kWriteProperty, HandleWriteProperty, false},
    {service::kWritePropertyMultiple, HandleWritePropertyMultiple, false},
    {service::kSubscribeCov, HandleSubscribeCov, false},
    {service::kSubscribeCovProperty, HandleSubscribeCovProperty, false},
    {service::kAtomicReadFile, HandleAtomicReadFile, false},
    {service::kAtomicWriteFile, HandleAtomicWriteFile, false},
    {service::kDeviceCommunicationControl, HandleDeviceCommunicationControl, true},
    {service::kReinitializeDevice, HandleReinitializeDevice, true},
};

struct UnconfirmedService {
    uint8_t choice;
    UnconfirmedHandler handler;
};

constexpr UnconfirmedService kUnconfirmed[] = {
    {service::kWhoIs, HandleWhoIs},
    {service::kWhoHas, HandleWhoHas},
    {service::kTimeSynchronization, HandleTimeSynchronization},
    {service::kUtcTimeSynchronization, HandleUtcTimeSynchronization},
};

// Indexed by the choice itself, so the order is the protocol's numbering and no entry may be left
// out: 12 is ReadProperty and the last, 29, is GetEventInformation.
constexpr const char* kConfirmedNames[] = {
    "AcknowledgeAlarm", "ConfirmedCOVNotification", "ConfirmedEventNotification", "GetAlarmSummary",
    "GetEnrollmentSummary", "SubscribeCOV", "AtomicReadFile", "AtomicWriteFile", "AddListElement",
    "RemoveListElement", "CreateObject", "DeleteObject", "ReadProperty", "ReadPropertyConditional",
    "ReadPropertyMultiple", "WriteProperty", "WritePropertyMultiple", "DeviceCommunicationControl",
    "ConfirmedPrivateTransfer", "ConfirmedTextMessage", "ReinitializeDevice", "VT-Open", "VT-Close", "VT-Data",
    "Authenticate", "RequestKey", "ReadRange", "LifeSafetyOperation", "SubscribeCOVProperty",
    "GetEventInformation"};
// Also indexed by choice; 8 gives Who-Is.
constexpr const char* kUnconfirmedNames[] = {
    "I-Am", "I-Have", "UnconfirmedCOVNotification", "UnconfirmedEventNotification", "UnconfirmedPrivateTransfer",
    "UnconfirmedTextMessage", "TimeSynchronization", "Who-Has", "Who-Is", "UTCTimeSynchronization"};

} // namespace

const char* ConfirmedServiceName(uint8_t choice) {
    // Choice 30 is one past the end and gets the fallback text.
    return choice < std::size(kConfirmedNames) ? kConfirmedNames[choice] : "unknown service";
}

const char* UnconfirmedServiceName(uint8_t choice) {
    return choice < std::size(kUnconfirmedNames) ? kUnconfirmedNames[choice] : "unknown service";
}

// The result points into the static table, so callers may keep it and must not free it.
const ConfirmedService* FindConfirmedService(uint8_t choice) {
    for (const auto& s : kConfirmed)
        if (s.choice == choice)
            return &s;
    return nullptr;
}

UnconfirmedHandler FindUnconfirmedService(uint8_t choice) {
    for (const auto& s : kUnconfirmed)
        if (s.choice == choice)
            return s.handler;
    return nullptr;
}

} // namespace stavik
