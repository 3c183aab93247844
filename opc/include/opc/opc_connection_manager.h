// The program's connections to OPC servers: one OpcServerConnection per
// (machine, server) pair that a tag names.  Turns tag names into connections
// and items; values travel through the UpdateQueue, never to BACnet directly.
//
// Runs on the main window's thread or the tag load worker; the operations
// are also serialised by a lock of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tag_record.h"
#include "opc/opc_server_connection.h"

// The connection state of one server.
struct OpcConnectionState {
    std::string Name; // \\Machine\Server or \Server, as in tag names
    int32_t GroupHandle = -1;
    bool Connected = false;
    std::string Reason; // why not
};

class OpcConnectionManager {
public:
    // Registers the error callback with the library.
    OpcConnectionManager();
    ~OpcConnectionManager();
    OpcConnectionManager(const OpcConnectionManager&) = delete;
    OpcConnectionManager& operator=(const OpcConnectionManager&) = delete;

    // Connects the tag's server on first use, then adds the item; 0 or -1.
    int LoadOpcTag(TagRecord& record);
    int RemoveOpcTag(const std::string& tagName);
    int WriteOpcTag(const TagRecord& record);
    // 0 at once when the connection exists; else 0 once the first connect
    // attempt has brought it up.  A failed connection stays (and is retried).
    int ConnectOpcServer(const std::string& machine, const std::string& server);
    int32_t ServerHandleOf(const std::string& machine, const std::string& server) const;
    int32_t GroupHandleOf(const std::string& machine, const std::string& server) const;
    // Destroys every connection (each disconnects itself).
    void RemoveAllConnections();

    size_t ConnectionCount() const;
    // Moves whenever a connection is added or removed or the state of one
    // changes; cheap, lock-free.  Any thread.
    uint64_t ConnectionStateVersion() const;
    std::vector<OpcConnectionState> ConnectionStates() const;
    // Null when there is no connection with that key.  Valid until the
    // connection is removed.
    const OpcServerConnection* FindConnection(const std::string& machine, const std::string& server) const;

private:
    // Inserts a connection and connects it; null when the insert failed.
    OpcServerConnection* InsertAndConnect(const std::string& key, const std::string& machine,
                                          const std::string& server, int& connectResult);
    OpcServerConnection* FindLocked(const std::string& key) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<OpcServerConnection>> connections_;
    std::atomic<uint64_t> membership_{0}; // connections added or removed
};
