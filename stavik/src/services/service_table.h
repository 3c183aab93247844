// The services this device serves, by service choice.
#pragma once

#include "services/service_context.h"

namespace stavik {

struct ConfirmedService {
    uint8_t choice;
    ConfirmedHandler handler;
    bool servedWhenDisabled; // answered while communication is disabled
};

const ConfirmedService* FindConfirmedService(uint8_t choice);
UnconfirmedHandler FindUnconfirmedService(uint8_t choice);
// Readable name of a service choice, for the log.
const char* ConfirmedServiceName(uint8_t choice);
const char* UnconfirmedServiceName(uint8_t choice);

} // namespace stavik
