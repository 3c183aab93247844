// The program's connections to OPC servers: one OpcServerConnection per
// (machine, server) pair that a tag names.  Turns tag names into connections
// and items; values travel through the UpdateQueue, never to BACnet directly.
//
// Runs on the main window's thread or the tag load worker; the operations
// are also serialised by a lock of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/tag_record.h"
#include "opc/opc_server_connection.h"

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
    // 0 at once when the connection exists; a failed connection stays.
    int ConnectOpcServer(const std::string& machine, const std::string& server);
    int32_t ServerHandleOf(const std::string& machine, const std::string& server) const;
    int32_t GroupHandleOf(const std::string& machine, const std::string& server) const;
    // Destroys every connection (each disconnects itself).
    void RemoveAllConnections();

    size_t ConnectionCount() const;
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
};
