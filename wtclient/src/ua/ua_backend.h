// ServerBackend over an OPC UA server.  One worker thread per backend
// delivers data changes, creates monitored items in batches, renews the
// channel and reconnects; the client's reader thread completes requests.
#pragma once

#include <memory>
#include <string>

#include "backend.h"
#include "ua/client.h"

namespace wt::ua {

struct BackendOptions {
    ClientConfig client;
    int reconnectMinMs = 100;
    int reconnectMaxMs = 2000;
    int statusIntervalMs = 500;   // ServerStatus.State watch
    int watchdogMs = 20000;       // no Publish response for this long: connection dead
    size_t maxItemsPerRequest = 1000;
    int createDelayMs = 5;        // monitored items wait this long for more to join a request
};

std::unique_ptr<ServerBackend> MakeUaBackend(const BackendOptions& options);

} // namespace wt::ua
