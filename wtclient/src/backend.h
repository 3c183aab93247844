// One connected OPC server as the C surface sees it.  The surface keeps the
// handles; a backend (OPC UA client or built-in simulation server) keeps
// groups and items by the handles it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/variant.h"

namespace wt {

class BackendListener {
public:
    virtual ~BackendListener() = default;
    // Called on a thread of the backend, never inside one of its calls.
    virtual void onDataChange(int32_t group, int32_t item, const VARIANT& value, FILETIME timeStamp,
                              uint32_t quality) = 0;
    // The server announced that it shuts down (call at most once).
    virtual void onShutdown() = 0;
    // The connection came up (reason empty) or is down, with the reason.
    virtual void onConnectionState(bool up, const std::string& reason) = 0;
};

struct ItemType {
    VARTYPE vartype = VT_EMPTY;
    uint32_t access = 0; // bit 1 (2): writable; bit 0 (1): readable
};

class ServerBackend {
public:
    virtual ~ServerBackend() = default; // disconnects

    // Starts the backend; false when it can never connect.  It then keeps
    // itself connected (reporting each change of the connection state), and
    // groups and items may be added while it is not.
    virtual bool connect(BackendListener* listener) = 0;
    virtual void disconnect() = 0;
    // Waits until the first connect attempt has ended; true when it is up.
    virtual bool awaitFirstAttempt() { return true; }

    // rate (ms) and deadband (percent) may be revised.
    virtual bool addGroup(int32_t group, uint32_t& rate, float& deadband) = 0;
    virtual void removeGroup(int32_t group) = 0;
    virtual bool addItem(int32_t group, int32_t item, const std::string& itemId) = 0;
    virtual void removeItem(int32_t group, int32_t item) = 0;
    // Converts to the item's own data type, then writes.
    virtual bool writeItem(int32_t group, int32_t item, const VARIANT& value) = 0;

    // Every item of the address space (below the Objects folder).
    virtual std::vector<std::string> browseItems() = 0;
    virtual bool itemType(const std::string& itemId, ItemType& out) = 0;
    // Access rights of an added item as learnt with its type (bit 1:
    // writable); false while not known.  Never waits for the server.
    virtual bool itemAccess(int32_t group, int32_t item, uint32_t& access) = 0;
};

// OPC UA: server is an endpoint URL, or a name that discovery on machine
// (empty: localhost) reports.  Null when the name cannot be resolved.
//
// The first connect and every reconnect run on the backend's worker (back-off
// from 1 s to 30 s).  Connection loss: every item of the server reports
// quality 0 at once (with its last value, VT_EMPTY when it had none); once
// back, a new session, its groups and items are created again and values
// resume without any call of the caller.
// Shutdown: when the server's ServerStatus.State turns to Shutdown (4) the
// listener's onShutdown is called once per announcement and the connection
// counts as down until the server runs again.
std::unique_ptr<ServerBackend> CreateUaBackend(const std::string& machine, const std::string& server);

// User identity for the session: empty user name means anonymous.  The
// password is never logged; it is sent encrypted with the server
// certificate unless the server's token policy asks for clear text.
struct UaCredentials {
    std::string userName;
    std::string password;
};
std::unique_ptr<ServerBackend> CreateUaBackend(const std::string& machine, const std::string& server,
                                               const UaCredentials& credentials);
// Credentials read before each connect attempt; false: the attempt fails.
std::unique_ptr<ServerBackend> CreateUaBackend(const std::string& machine, const std::string& server,
                                               std::function<bool(UaCredentials&)> credentials);
// Server names that FindServers on opc.tcp://machine:4840 reports.
std::vector<std::string> DiscoverUaServers(const std::string& machine);

// Built-in simulation servers: their names, and a backend for one of them.
std::vector<std::string> SimulationServerNames();
std::unique_ptr<ServerBackend> CreateSimulationBackend(const std::string& server);

} // namespace wt
