// ServerBackend over an OPC UA server.  One worker thread per backend
// delivers data changes, creates monitored items in batches, renews the
// channel and reconnects; the client's reader thread completes requests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "backend.h"
#include "ua/client.h"

namespace wt::ua {

struct BackendOptions {
    ClientConfig client;
    // Run before each connect attempt (finds the endpoint, reads the
    // credentials); a non-empty result is the reason the attempt fails.
    // The hook hands each connection of its own to track (nullptr once it
    // is closed) so that a stop aborts it; false: stopping, give up.
    using Track = std::function<bool(Client*)>;
    std::function<std::string(ClientConfig&, const Track& track)> prepare;
    int reconnectMinMs = 1000;
    int reconnectMaxMs = 30000;
    int statusIntervalMs = 500;   // ServerStatus.State watch
    int statusKeepAliveCount = 2; // its keep-alive comes every 2 intervals at least
    // No Publish response owed for longer than this: the connection counts
    // as dead, whatever else waits for the server.  0: three keep-alive
    // periods of the status watch.
    int watchdogMs = 0;
    size_t maxItemsPerRequest = 1000;
};

std::unique_ptr<ServerBackend> MakeUaBackend(const BackendOptions& options);

} // namespace wt::ua
