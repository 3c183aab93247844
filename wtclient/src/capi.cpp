// The C surface: handles and callbacks over the server sessions.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "error_notification.h"
#include "server_enumeration.h"
#include "session_table.h"
#include "wtclient.h"

namespace {

// Null becomes an empty string, since constructing std::string from null is undefined.
std::string Text(const char* s)
{
    return s ? std::string(s) : std::string();
}

void CopyOut(const std::string& text, char* buffer, int32_t size)
{
    if (!buffer || size <= 0)
        return;
    // One byte is kept for the terminator: size 4 turns "Plant" into "Pla" and a zero. The cut
    // counts bytes, not characters.
    const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The list of the last NumberOfOPCServers call.
std::mutex g_serverListMutex;
// Replaced as a whole by NumberOfOPCServers and indexed by GetOPCServerName, in both cases under
// the mutex above.
std::vector<std::string> g_serverList;

} // namespace

extern "C" {

// This and WTclientCoUninit do nothing, so no other function here depends on them having been
// called.
void WTclientCoInit(void) {}
void WTclientCoUninit(void) {}

int32_t ConnectOPC(const char* machine, const char* server, int32_t)
{
    const std::string m = Text(machine), s = Text(server);
    if (s.empty())
        return -1;
    auto backend = wt::CreateBackendFor(m, s); // logs why it has none
    if (!backend)
        return -1;
    const int32_t handle = wt::NextHandle();
    if (handle < 0)
        return -1;
    auto session = std::make_shared<wt::ServerSession>(handle, s, std::move(backend));
    // The session enters the table only after open() succeeds, so a failed connect leaves no entry
    // behind.
    if (!session->open()) // the backend logs the reason
        return -1;
    wt::Sessions().insert(handle, std::move(session));
    return handle;
}

void DisconnectOPC(int32_t server_handle)
{
    if (auto session = wt::Sessions().take(server_handle))
        session->close();
}

int32_t GetOPCConnectionState(int32_t server_handle, char* reason, int32_t reason_size)
{
    // Reported when the table has no session for the handle; otherwise the session is handed this
    // string to fill in.
    std::string why = "not connected";
    bool up = false;
    if (auto session = wt::Sessions().find(server_handle))
        up = session->connectionState(why);
    CopyOut(why, reason, reason_size);
    return up ? 1 : 0;
}

int32_t AwaitOPCConnection(int32_t server_handle)
{
    auto session = wt::Sessions().find(server_handle);
    // No session gives 0, the same answer as a first attempt that did not succeed.
    return session && session->awaitFirstAttempt() ? 1 : 0;
}

uint64_t OPCConnectionStateCounter(void)
{
    return wt::ConnectionStateCounter();
}

void EnableShutdownNotification(int32_t server_handle, WTclientShutdownFn callback)
{
    if (auto session = wt::Sessions().find(server_handle))
        session->setShutdownCallback(callback);
}

int32_t EnableOPCNotification(int32_t server_handle, WTclientDataChangeFn callback)
{
    auto session = wt::Sessions().find(server_handle);
    if (!session)
        return 0;
    // Returning 1 means that the callback was handed to the session; it says nothing about whether
    // the connection is up.
    session->setDataChangeCallback(callback);
    return 1;
}

void EnableErrorNotification(WTclientErrorFn callback)
{
    // Takes no server handle: one callback serves all connections, whereas shutdown and data
    // change callbacks are set per session.
    wt::SetErrorCallback(callback);
}

// The group name is ignored, so groups are told apart by the returned handle alone.
int32_t AddOPCGroup(int32_t server_handle, const char*, uint32_t* update_rate, float* deadband)
{
    auto session = wt::Sessions().find(server_handle);
    return session ? session->addGroup(update_rate, deadband) : -1;
}

void RemoveOPCGroup(int32_t server_handle, int32_t group_handle)
{
    if (auto session = wt::Sessions().find(server_handle))
        session->removeGroup(group_handle);
}

int32_t AddOPCItem(int32_t server_handle, int32_t group_handle, const char* item_id)
{
    auto session = wt::Sessions().find(server_handle);
    // A null id is refused here and never reaches the session.
    if (!session || !item_id)
        return -1;
    return session->addItem(group_handle, item_id);
}

void RemoveOPCItem(int32_t server_handle, int32_t group_handle, int32_t item_handle)
{
    if (auto session = wt::Sessions().find(server_handle))
        session->removeItem(group_handle, item_handle);
}

void WriteOPCItem(int32_t server_handle, int32_t group_handle, int32_t item_handle, const VARIANT* value,
                  int32_t async)
{
    auto session = wt::Sessions().find(server_handle);
    // With no session or a null value the write is dropped without a report, as the function has
    // no result.
    if (session && value)
        session->write(group_handle, item_handle, *value, async != 0);
}

int32_t NumberOfOPCItems(int32_t server_handle)
{
    auto session = wt::Sessions().find(server_handle);
    // Without a session the count is 0, so a caller's loop over the indexes does not run.
    return session ? session->itemCount() : 0;
}

void GetOPCItemName(int32_t server_handle, int32_t index, char* buffer, int32_t buffer_size)
{
    // Starts empty so that, without a session, the caller's buffer still receives an empty string
    // instead of keeping its old content.
    std::string name;
    if (auto session = wt::Sessions().find(server_handle))
        session->itemName(index, name);
    CopyOut(name, buffer, buffer_size);
}

int32_t GetOPCItemType(int32_t server_handle, int32_t, const char* item_id, VARTYPE* vartype, uint32_t* access)
{
    auto session = wt::Sessions().find(server_handle);
    wt::ItemType type;
    // The session fills a local ItemType, so the caller's two outputs are written only on success.
    // Both pointers must be non-null, and the group handle is not used.
    if (!session || !item_id || !vartype || !access || !session->itemType(item_id, type))
        return 0;
    *vartype = type.vartype;
    *access = type.access;
    return 1;
}

int32_t GetOPCItemAccess(int32_t server_handle, int32_t group_handle, int32_t item_handle, uint32_t* access)
{
    auto session = wt::Sessions().find(server_handle);
    // The null test on access must come before the call, which dereferences it.
    return session && access && session->itemAccess(group_handle, item_handle, *access) ? 1 : 0;
}

int32_t NumberOfOPCServers(int32_t, const char* machine)
{
    // The servers are enumerated before the lock is taken, so GetOPCServerName can go on reading
    // the previous list during a slow discovery.
    std::vector<std::string> names = wt::EnumerateServers(Text(machine));
    std::lock_guard lock(g_serverListMutex);
    g_serverList = std::move(names);
    return static_cast<int32_t>(g_serverList.size());
}

void GetOPCServerName(int32_t index, char* buffer, int32_t buffer_size)
{
    std::string name;
    {
        std::lock_guard lock(g_serverListMutex);
        // The sign is tested before the cast, because -1 as size_t would be a huge number. An
        // index out of range yields an empty string.
        if (index >= 0 && static_cast<size_t>(index) < g_serverList.size())
            name = g_serverList[static_cast<size_t>(index)];
    }
    CopyOut(name, buffer, buffer_size);
}

} // extern "C"
