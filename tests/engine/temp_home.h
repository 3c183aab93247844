// A private program directory for one test: the program's files, the user's
// configuration and the runtime directory all live in it.
#pragma once

#include <cstdlib>

#include "../platform/temp_dir.h"
#include "platform/registry.h"

class TempHome : public TempDir {
public:
    TempHome() {
        for (const char* name : {"PONTYX_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            setenv(name, path().c_str(), 1);
        registry::ResetCache();
    }
    ~TempHome() { registry::ResetCache(); }
};
