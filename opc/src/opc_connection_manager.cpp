/*
 * Keeps one OpcServerConnection per machine and server pair in a map and routes tag operations to
 * it. ParseTagName splits the tag name, machine and server form the map key, and the item part
 * goes to the connection found. Loading a tag or ConnectOpcServer opens a missing connection;
 * removing and writing only look one up. mutex_ guards the map and is held through the tag
 * operations, but not while waiting for a server or tearing connections down.
 */
#include "opc/opc_connection_manager.h"

#include <new>

#include "opc/opc_callbacks.h"
#include "opc/tag_name.h"
#include "platform/log.h"
#include "wtclient.h"

OpcConnectionManager::OpcConnectionManager()
{
    // Set before a connection can exist, so that failed writes have a receiver from the start.
    EnableErrorNotification(OpcErrorCallback);
}

OpcConnectionManager::~OpcConnectionManager()
{
    RemoveAllConnections();
}

// The caller holds mutex_; null when the key has no connection.
OpcServerConnection* OpcConnectionManager::FindLocked(const std::string& key) const
{
    auto it = connections_.find(key);
    return it == connections_.end() ? nullptr : it->second.get();
}

OpcServerConnection* OpcConnectionManager::InsertAndConnect(const std::string& key, const std::string& machine,
                                                            const std::string& server, int& connectResult)
{
    OpcServerConnection* connection = nullptr;
    try {
        auto& slot = connections_[key];
        slot = std::make_unique<OpcServerConnection>();
        connection = slot.get();
    } catch (const std::bad_alloc&) {
        // Drops the empty entry that operator[] leaves when the allocation after it fails, since
        // other methods dereference stored pointers without a null check. Erasing an absent key
        // does nothing.
        connections_.erase(key);
        return nullptr;
    }
    connectResult = connection->Connect(machine, server);
    // Counted even when Connect refused, because the entry stays in the map and ConnectionStates
    // reports its reason.
    membership_++;
    return connection;
}

int OpcConnectionManager::LoadOpcTag(TagRecord& record)
{
    LogMessage(LogInfo, "Loading OPC Tag : %s ", record.TagName.c_str());
    OpcTagName name;
    if (!ParseTagName(record.TagName, name)) {
        LogMessage(LogError, "Unable to load OPC Tag : %s (Invalid Server Name)", record.TagName.c_str());
        return -1;
    }
    // Spans lookup, connect and add, so two threads loading tags of one server share one
    // connection. For \\PLC1\Sim\Tank.Level the key is "PLC1Sim" and the item Tank.Level.
    std::lock_guard lock(mutex_);
    const std::string key = ConnectionKey(name.Machine, name.Server);
    OpcServerConnection* connection = FindLocked(key);
    if (!connection) {
        int connected = 0;
        connection = InsertAndConnect(key, name.Machine, name.Server, connected);
        if (!connection) {
            LogMessage(LogError, "Unable to load OPC Tag : %s (Out Of memory)", record.TagName.c_str());
            return -1;
        }
    }
    return connection->AddItem(name.Item, record);
}

int OpcConnectionManager::RemoveOpcTag(const std::string& tagName)
{
    OpcTagName name;
    if (!ParseTagName(tagName, name)) {
        LogMessage(LogError, "Unable to remove OPC Tag : %s (Invalid Server Name)", tagName.c_str());
        return -1;
    }
    std::lock_guard lock(mutex_);
    OpcServerConnection* connection = FindLocked(ConnectionKey(name.Machine, name.Server));
    if (!connection) {
        LogMessage(LogError, "Unable to remove OPC Tag : %s (Out of memory)", tagName.c_str());
        return -1;
    }
    return connection->RemoveItem(name.Item);
}

int OpcConnectionManager::WriteOpcTag(const TagRecord& record)
{
    OpcTagName name;
    if (!ParseTagName(record.TagName, name))
        return -1;
    std::lock_guard lock(mutex_);
    OpcServerConnection* connection = FindLocked(ConnectionKey(name.Machine, name.Server));
    return connection ? connection->WriteItem(name.Item, record) : -1;
}

int OpcConnectionManager::ConnectOpcServer(const std::string& machine, const std::string& server)
{
    const std::string key = ConnectionKey(machine, server);
    int32_t handle = -1;
    {
        std::lock_guard lock(mutex_);
        if (FindLocked(key))
            return 0;
        int connected = -1;
        OpcServerConnection* connection = InsertAndConnect(key, machine, server, connected);
        if (!connection) {
            LogMessage(LogError, "Unable to Connect to OPC Server : %s (Out Of memory)", key.c_str());
            return -1;
        }
        if (connected != 0)
            return -1; // a refused connection has logged its reason
        // Copied while locked: the wait below needs only the number, so the connection object may
        // be destroyed meanwhile.
        handle = connection->ServerHandle();
    }
    // The caller browses next: the first attempt decides (outside the lock;
    // the connection is retried either way).
    return AwaitOPCConnection(handle) ? 0 : -1;
}

int32_t OpcConnectionManager::ServerHandleOf(const std::string& machine, const std::string& server) const
{
    std::lock_guard lock(mutex_);
    const OpcServerConnection* connection = FindLocked(ConnectionKey(machine, server));
    // -1 stands both for an unknown pair and for a connection that was refused.
    return connection ? connection->ServerHandle() : -1;
}

int32_t OpcConnectionManager::GroupHandleOf(const std::string& machine, const std::string& server) const
{
    std::lock_guard lock(mutex_);
    const OpcServerConnection* connection = FindLocked(ConnectionKey(machine, server));
    return connection ? connection->GroupHandle() : -1;
}

void OpcConnectionManager::RemoveAllConnections()
{
    // Declared outside the inner block so that it is destroyed after the lock is released; other
    // threads find an empty map without waiting for the disconnects.
    std::map<std::string, std::unique_ptr<OpcServerConnection>> gone;
    {
        std::lock_guard lock(mutex_);
        gone.swap(connections_);
        membership_++;
    }
    // Each connection disconnects itself, outside the lock.
}

size_t OpcConnectionManager::ConnectionCount() const
{
    std::lock_guard lock(mutex_);
    return connections_.size();
}

uint64_t OpcConnectionManager::ConnectionStateVersion() const
{
    // Two counters summed without the lock: 3 and 5 give 8, and one more connection makes it 9.
    return membership_.load() + OPCConnectionStateCounter();
}

std::vector<OpcConnectionState> OpcConnectionManager::ConnectionStates() const
{
    std::vector<OpcConnectionState> states;
    std::lock_guard lock(mutex_);
    states.reserve(connections_.size());
    for (const auto& [key, connection] : connections_) {
        OpcConnectionState state;
        // Same prefix as in tag names: machine PLC1 with server Sim gives \\PLC1\Sim, an empty
        // machine gives \Sim.
        state.Name = connection->MachineName().empty()
                         ? "\\" + connection->ServerName()
                         : "\\\\" + connection->MachineName() + "\\" + connection->ServerName();
        state.GroupHandle = connection->GroupHandle();
        state.Connected = connection->ConnectionUp(state.Reason);
        states.push_back(std::move(state));
    }
    return states;
}

const OpcServerConnection* OpcConnectionManager::FindConnection(const std::string& machine,
                                                                const std::string& server) const
{
    // Only the lookup is locked; the pointer is valid until RemoveAllConnections runs or the
    // manager is destroyed.
    std::lock_guard lock(mutex_);
    return FindLocked(ConnectionKey(machine, server));
}
