// Test hooks of the simulation servers: act on every connected backend of
// the named server.  Each returns how many connections it reached.
#pragma once

#include <string>

namespace wt::sim {

// The server announces that it shuts down: one shutdown callback per connection.
int AnnounceShutdown(const std::string& server);
// Offline: every item reports quality 0 at once and values stop; back online
// every item reports its current value with good quality again.
int SetOffline(const std::string& server, bool offline);

} // namespace wt::sim
