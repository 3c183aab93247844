// Turns a port's connect string into its datalink.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/datalink.h"
#include "net/io_loop.h"

namespace stavik::net {

using TraceFn = std::function<void(const std::string&)>;

struct OpenedPort {
    std::unique_ptr<Datalink> link; // null: failed (error says why) or a kind that opens nothing
    uint16_t network = 0;
    std::string error;
};

// portIndex numbers the port among the opened ones (for traces).
OpenedPort openPort(IoLoop& loop, int portIndex, std::string_view connectString, const TraceFn* trace);

} // namespace stavik::net
