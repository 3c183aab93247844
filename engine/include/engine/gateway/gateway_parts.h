// What the gateway needs of the BACnet device and of the OPC connections.
// The gateway owns one of each; the production parts wrap CBACnetServer and
// OpcConnectionManager (real_parts.h), tests may record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tag_record.h"
#include "platform/variant.h"
#include "stavik.h"

// One property value of an update pass.  Value holds a REAL, an ENUMERATED
// or a BIT STRING.  Error is the device's answer for this value (0 done,
// else error class << 16 | code), filled by a writer that can tell.
struct PropertyWrite {
    int32_t DeviceInstance = 0;
    int32_t ObjectType = 0;
    int32_t Instance = 0;
    int32_t PropertyId = 0;
    BACnetData Value{};
    mutable uint32_t Error = 0;
};

class GatewayDevice {
public:
    virtual ~GatewayDevice() = default;
    // 0 when the device runs, -1 when a port failed.
    virtual int StartDevice(bool restart) = 0;
    virtual void StopDevice() = 0;
    // Clears the device changed flag and writes the objects file.
    virtual int SaveObjectsFile() = 0;
    virtual bool DeviceChanged() const = 0;
    // Instance of the device record, -1 when there is none.
    virtual int32_t DeviceInstance() const = 0;
    virtual void DeleteObject(int32_t device, int32_t type, int32_t instance) = 0;
    // Hands every value of one pass to the stack in one call.
    virtual int WriteProperties(const std::vector<PropertyWrite>& writes) = 0;
    // stavik_insert_object.
    virtual int InsertObjects(char** texts, int32_t* results, int count) = 0;
    // Workstations' writes of these properties get write-access-denied from
    // now on (an object out of service still takes its Present_Value).
    // 0, or -1 when one could not be refused (no such object, no device).
    virtual int RefuseNetworkWrites(const std::vector<PropertyKey>& properties) {
        (void)properties;
        return -1;
    }
    // Reads the properties: each Value is filled with a copy the caller
    // releases (stavik_ClearBACnetDataType) and each Error set.  -1 when a
    // value could not be read or the device cannot read (the default).
    virtual int ReadProperties(std::vector<PropertyWrite>& reads) {
        for (PropertyWrite& r : reads)
            r.Error = 1;
        return -1;
    }
};

// The state of one OPC server connection.
struct OpcServerState {
    std::string Name; // \\Machine\Server or \Server, as tag names begin
    int32_t GroupHandle = -1;
    bool Connected = false;
    std::string Reason; // why it is not connected
};

class GatewayOpc {
public:
    virtual ~GatewayOpc() = default;
    virtual int LoadOpcTag(TagRecord& record) = 0;
    virtual int RemoveOpcTag(const std::string& tagName) = 0;
    virtual int WriteOpcTag(TagRecord& record) = 0;
    // Writes text to the tag's item (an item that gives texts); the default
    // writes the record's value as WriteOpcTag does.
    virtual int WriteOpcText(TagRecord& record, const std::string& text) {
        (void)text;
        return WriteOpcTag(record);
    }
    virtual int ConnectOpcServer(const std::string& machine, const std::string& server) = 0;
    virtual int32_t ServerHandleOf(const std::string& machine, const std::string& server) = 0;
    virtual int32_t GroupHandleOf(const std::string& machine, const std::string& server) = 0;
    virtual void RemoveAllConnections() = 0;
    // The server's address space (NumberOfOPCItems, GetOPCItemName, GetOPCItemType).
    virtual int32_t NumberOfItems(int32_t serverHandle) = 0;
    virtual std::string ItemName(int32_t serverHandle, int32_t index) = 0;
    // Non-zero on success.
    virtual int32_t ItemType(int32_t serverHandle, int32_t groupHandle, const std::string& itemId,
                             VARTYPE& vartype, uint32_t& access) = 0;
    // The access rights of the tag's item (GetOPCItemAccess; bit 1:
    // writable); false while they are not known.  Must not block.
    virtual bool ItemAccess(const TagRecord& record, uint32_t& access) {
        (void)record;
        (void)access;
        return false;
    }
    // After a failed LoadOpcTag: whether the tag's server was reached (the
    // item was refused) or not.
    virtual bool ServerReachedFor(const std::string& tagName) {
        (void)tagName;
        return true;
    }
    // A counter that moves whenever a connection's state changes (connected,
    // lost, back); the tick then reads ConnectionStates.  0: never reports.
    // Called on the tick's thread; must not block.
    virtual uint64_t ConnectionStateVersion() { return 0; }
    virtual std::vector<OpcServerState> ConnectionStates() { return {}; }
};
