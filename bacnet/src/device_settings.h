// The device's registry values live in the public header.
#pragma once

#include "bacnet/device_settings.h"
