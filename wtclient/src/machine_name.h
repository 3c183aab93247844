// Whether a machine name means this machine.
#pragma once

#include <string_view>

namespace wt {

// Empty, ".", "localhost", a loopback address or this host's own name.
bool IsLocalMachine(std::string_view machine);

} // namespace wt
