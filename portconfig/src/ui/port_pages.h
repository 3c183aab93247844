// The page of each port kind.
#pragma once

#include "portconfig/port_dialogs.h"

// A new page of the kind over its starting connect string.
PortPage* MakePortPage(PortPageKind kind, const std::string& start);
