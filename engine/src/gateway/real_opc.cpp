/*
 * Adapts the OPC connection manager and the client library's C functions to the GatewayOpc
 * interface. Calls about tags and connections go to the one owned manager. Calls about single
 * items go directly to the client library, with a server handle that the caller passes or that is
 * looked up from the machine and server in the tag name. A handle of -1 means there is no server
 * or item, and the methods that look one up stop there.
 */
#include <vector>

#include "engine/gateway/real_parts.h"
#include "opc/opc_connection_manager.h"
#include "opc/tag_name.h"
#include "wtclient.h"

namespace {

class OpcConnections : public GatewayOpc {
public:
    int LoadOpcTag(TagRecord& record) override { return manager_.LoadOpcTag(record); }
    int RemoveOpcTag(const std::string& tagName) override { return manager_.RemoveOpcTag(tagName); }
    int WriteOpcTag(TagRecord& record) override { return manager_.WriteOpcTag(record); }
    int ConnectOpcServer(const std::string& machine, const std::string& server) override {
        return manager_.ConnectOpcServer(machine, server);
    }
    int32_t ServerHandleOf(const std::string& machine, const std::string& server) override {
        return manager_.ServerHandleOf(machine, server);
    }
    int32_t GroupHandleOf(const std::string& machine, const std::string& server) override {
        return manager_.GroupHandleOf(machine, server);
    }
    void RemoveAllConnections() override { manager_.RemoveAllConnections(); }
    int32_t NumberOfItems(int32_t serverHandle) override { return NumberOfOPCItems(serverHandle); }
    std::string ItemName(int32_t serverHandle, int32_t index) override {
        // The name is cut to this size: at most 1023 characters and the terminator.
        std::vector<char> buffer(1024, '\0');
        GetOPCItemName(serverHandle, index, buffer.data(), static_cast<int32_t>(buffer.size()));
        // Forces a terminator, so building the string from buffer.data() cannot run past the end
        // even if the name filled the buffer.
        buffer.back() = '\0';
        return buffer.data();
    }
    int32_t ItemType(int32_t serverHandle, int32_t groupHandle, const std::string& itemId, VARTYPE& vartype,
                     uint32_t& access) override {
        return GetOPCItemType(serverHandle, groupHandle, itemId.c_str(), &vartype, &access);
    }
    // Writes text in place of the record's number, for items whose values are mapped texts. It
    // gives -1 when the tag name does not parse, the record has no item handle or the server has
    // no handle; nothing is sent then.
    int WriteOpcText(TagRecord& record, const std::string& text) override {
        OpcTagName name;
        if (!ParseTagName(record.TagName, name) || record.ItemHandle == -1)
            return -1;
        // Looked up on each write because the record holds group and item handles but the server
        // is known only by the names in its tag.
        const int32_t server = manager_.ServerHandleOf(name.Machine, name.Server);
        if (server == -1)
            return -1;
        // value owns the string and must outlive the call below, which gets a pointer into it.
        Variant value = Variant::FromString(text);
        WriteOPCItem(server, record.GroupHandle, record.ItemHandle, &value.get(), 1);
        return 0;
    }
    bool ItemAccess(const TagRecord& record, uint32_t& access) override {
        OpcTagName name;
        if (!ParseTagName(record.TagName, name) || record.ItemHandle == -1)
            return false;
        const int32_t server = manager_.ServerHandleOf(name.Machine, name.Server);
        // The test for -1 comes first, so the client library is not asked with a missing server
        // handle. A result of 0 from the library becomes false, and access should be used only
        // after true.
        return server != -1 && GetOPCItemAccess(server, record.GroupHandle, record.ItemHandle, &access) != 0;
    }
    // Tells a tag's own fault from a server that cannot be reached: PublishTagStates shows
    // configuration-error on true and communication-failure on false. A server without a
    // connection entry counts as not reached, just like one whose handle is still -1.
    bool ServerReachedFor(const std::string& tagName) override {
        OpcTagName name;
        if (!ParseTagName(tagName, name))
            return true; // a broken name is the tag's own fault
        const OpcServerConnection* connection = manager_.FindConnection(name.Machine, name.Server);
        return connection && connection->ServerHandle() != -1;
    }
    uint64_t ConnectionStateVersion() override { return manager_.ConnectionStateVersion(); }
    std::vector<OpcServerState> ConnectionStates() override {
        std::vector<OpcServerState> states;
        // The strings are moved out of the manager's entries into the interface's own type, so
        // callers need not know the manager's.
        for (OpcConnectionState& s : manager_.ConnectionStates())
            states.push_back({std::move(s.Name), s.GroupHandle, s.Connected, std::move(s.Reason)});
        return states;
    }

private:
    OpcConnectionManager manager_;
};

} // namespace

std::unique_ptr<GatewayOpc> MakeOpcConnections() {
    return std::make_unique<OpcConnections>();
}
