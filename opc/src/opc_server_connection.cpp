/*
 * Wraps one server session of the OPC client library, with its group and the handles of its items.
 * Connect comes first and yields the server and group handles that the item methods pass on;
 * items_ translates names to item handles. A refused Connect leaves serverHandle_ at -1 and a
 * reason that ConnectionUp returns.
 */
#include "opc/opc_server_connection.h"

#include <new>

#include "opc/opc_callbacks.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "wtclient.h"

OpcServerConnection::OpcServerConnection()
{
    RegistryDword refreshRate(std::string(kProgramRegistryKey) + "RefreshRate", 2000);
    RegistryDword deadband(std::string(kProgramRegistryKey) + "Deadband", 100);
    updateRate_ = refreshRate.get();
    // The default of 100 becomes 0.1 percent.
    deadband_ = static_cast<float>(deadband.get()) * 0.001f;
}

OpcServerConnection::~OpcServerConnection()
{
    // A refused Connect has already released what it took, so nothing is left to undo.
    if (serverHandle_ == -1)
        return;
    RemoveOPCGroup(serverHandle_, groupHandle_);
    DisconnectOPC(serverHandle_);
    WTclientCoUninit();
}

int OpcServerConnection::Connect(const std::string& machine, const std::string& server)
{
    // Stored before the checks, so that a refused connection can still be listed by name.
    machineName_ = machine;
    serverName_ = server;
    LogMessage(LogInfo, "Connecting to OPC Server : %s : %s", machine.c_str(), server.c_str());
    if (machine.size() > kMaxOpcNameLength)
        return Fail("Invalid Machine Name - Name too long");
    if (server.size() > kMaxOpcNameLength)
        return Fail("Invalid Server Name - Name too long");
    if (server.empty())
        return Fail("Invalid OPC Server Name - Name Empty");
    // Follows the name checks, so Fail has nothing to undo; from here on each failure path calls
    // WTclientCoUninit itself.
    WTclientCoInit();
    serverHandle_ = ConnectOPC(machine.c_str(), server.c_str(), 0);
    if (serverHandle_ == -1) {
        WTclientCoUninit();
        connectFailure_ = "the server name cannot be used (see the log)";
        LogMessage(LogError, "Unable to Connect to OPC Server %s//%s", machine.c_str(), server.c_str());
        return -1;
    }
    int32_t group = -1;
    // The callback is in place before the group exists. Zero means failure here and leaves group
    // at -1, so both failures share the cleanup below.
    if (EnableOPCNotification(serverHandle_, OpcDataChangeCallback) != 0)
        group = AddOPCGroup(serverHandle_, kOpcGroupName, &updateRate_, &deadband_);
    if (group == -1) {
        LogMessage(LogError, "Unable to Create OPC Group in the OPC Server %s//%s", machine.c_str(),
                   server.c_str());
        DisconnectOPC(serverHandle_);
        WTclientCoUninit();
        // Keeps the destructor from disconnecting a second time.
        serverHandle_ = -1;
        connectFailure_ = "the group cannot be created";
        return -1;
    }
    groupHandle_ = group;
    return 0;
}

int OpcServerConnection::Fail(const char* reason)
{
    connectFailure_ = reason;
    LogMessage(LogError, "Unable to Connect to OPC Server : %s", reason);
    return -1;
}

bool OpcServerConnection::ConnectionUp(std::string& reason) const
{
    if (serverHandle_ == -1) {
        reason = connectFailure_;
        return false;
    }
    char text[512] = {};
    const bool up = GetOPCConnectionState(serverHandle_, text, sizeof text) != 0;
    // Replaces the caller's text even when the server is up.
    reason = text;
    return up;
}

int OpcServerConnection::AddItem(const std::string& itemName, TagRecord& record)
{
    if (items_.Find(itemName)) {
        LogMessage(LogError, "Unable to create OPC Tag : %s (OPC Tag Already Exists)", itemName.c_str());
        return -1;
    }
    const int32_t handle = AddOPCItem(serverHandle_, groupHandle_, itemName.c_str());
    try {
        items_.Insert(itemName, handle);
    } catch (const std::bad_alloc&) {
        // Takes the item back out of the group, since without an index entry RemoveItem could not
        // find its handle.
        if (handle != -1)
            RemoveOPCItem(serverHandle_, groupHandle_, handle);
        LogMessage(LogError, "Unable to create OPC Tag : %s (Out Of memory)", itemName.c_str());
        return -1;
    }
    // Set to -1 when the library refused the item; GroupHandle is written only on success.
    record.ItemHandle = handle;
    if (handle == -1) {
        LogMessage(LogError, "Unable to create OPC Tag : %s", itemName.c_str());
        return -1;
    }
    record.GroupHandle = groupHandle_;
    return 0;
}

int OpcServerConnection::RemoveItem(const std::string& itemName)
{
    const int32_t* handle = items_.Find(itemName);
    if (!handle) {
        LogMessage(LogError, "Unable to remove OPC Tag : %s (Unable to Find OPC Tag in database)", itemName.c_str());
        return -1;
    }
    // Must precede Erase, because handle points into the index.
    RemoveOPCItem(serverHandle_, groupHandle_, *handle);
    items_.Erase(itemName);
    return 0;
}

int OpcServerConnection::WriteItem(const std::string& itemName, const TagRecord& record)
{
    const int32_t* handle = items_.Find(itemName);
    if (!handle || !IsTagObjectType(record.ObjectType))
        return -1;
    // Analog types are sent as a float, the other tag types as a boolean where zero is false.
    Variant value = IsAnalogType(record.ObjectType) ? Variant::FromFloat(record.ValueAsReal())
                                                    : Variant::FromBool(record.ValueAsEnumerated() != 0);
    WriteOPCItem(serverHandle_, groupHandle_, *handle, &value.get(), 1);
    // Says only that the write was issued; its result is not examined here.
    return 0;
}
