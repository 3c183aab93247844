// One connection to an OPC server: its handles, its one group
// "bacnet_opc_client" and one OpcItem per tag of that server.
#pragma once

#include <cstdint>
#include <string>

#include "engine/tag_record.h"
#include "opc/opc_item_index.h"

inline constexpr const char* kOpcGroupName = "bacnet_opc_client";
// Longest machine or server name a connection accepts.
inline constexpr size_t kMaxOpcNameLength = 9999;

class OpcServerConnection {
public:
    // Reads "RefreshRate" (default 2000 ms) and "Deadband" (default 100, in
    // thousandths of a percent) from the program's registry key.
    OpcServerConnection();
    // Removes the group and disconnects when connected.
    ~OpcServerConnection();
    OpcServerConnection(const OpcServerConnection&) = delete;
    OpcServerConnection& operator=(const OpcServerConnection&) = delete;

    int Connect(const std::string& machine, const std::string& server);
    int AddItem(const std::string& itemName, TagRecord& record);
    int RemoveItem(const std::string& itemName);
    int WriteItem(const std::string& itemName, const TagRecord& record);

    // Whether the server is connected (session up, server running); reason
    // says why not.  Any thread.
    bool ConnectionUp(std::string& reason) const;

    int32_t ServerHandle() const { return serverHandle_; }
    int32_t GroupHandle() const { return groupHandle_; }
    const std::string& MachineName() const { return machineName_; }
    const std::string& ServerName() const { return serverName_; }
    uint32_t UpdateRate() const { return updateRate_; }
    float Deadband() const { return deadband_; }
    // The item handle of each item identifier.
    const OpcItemIndex& Items() const { return items_; }

private:
    int Fail(const char* reason); // logs; -1

    OpcItemIndex items_;
    int32_t serverHandle_ = -1;
    int32_t groupHandle_ = -1;
    std::string machineName_, serverName_;
    std::string connectFailure_; // why Connect failed
    uint32_t updateRate_;
    float deadband_;
};
