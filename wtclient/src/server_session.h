// One ConnectOPC connection: the backend, the callbacks registered for it,
// and the group and item handles the surface gave out.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async_writer.h"
#include "backend.h"
#include "wtclient.h"

namespace wt {

// Process-wide source of server, group and item handles (1, 2, 3, ...);
// -1 once exhausted.
int32_t NextHandle();

// Moves on every change of a connection state of any session.
uint64_t ConnectionStateCounter();

class ServerSession final : public BackendListener {
public:
    ServerSession(int32_t handle, std::string name, std::unique_ptr<ServerBackend> backend);
    ~ServerSession() override;

    bool open();
    bool awaitFirstAttempt();
    // Finishes queued writes, disconnects and drops the backend; later calls fail.
    void close();

    void setDataChangeCallback(WTclientDataChangeFn fn) { dataChange_.store(fn); }
    void setShutdownCallback(WTclientShutdownFn fn) { shutdown_.store(fn); }

    int32_t addGroup(uint32_t* rate, float* deadband);
    void removeGroup(int32_t group);
    int32_t addItem(int32_t group, const std::string& itemId);
    void removeItem(int32_t group, int32_t item);
    void write(int32_t group, int32_t item, const VARIANT& value, bool async);

    // Browses the address space again and keeps the list for itemName.
    int32_t itemCount();
    bool itemName(int32_t index, std::string& out);
    bool itemType(const std::string& itemId, ItemType& out);
    bool itemAccess(int32_t group, int32_t item, uint32_t& access);

    void onDataChange(int32_t group, int32_t item, const VARIANT& value, FILETIME timeStamp,
                      uint32_t quality) override;
    void onShutdown() override;
    void onConnectionState(bool up, const std::string& reason) override;
    int32_t handle() const { return handle_; }
    // Whether the connection is up, and why not.
    bool connectionState(std::string& reason) const;

private:
    bool ownsItemLocked(int32_t group, int32_t item) const;
    bool writeNow(int32_t group, int32_t item, const VARIANT& value);

    const int32_t handle_;
    const std::string name_;
    std::atomic<WTclientDataChangeFn> dataChange_{nullptr};
    std::atomic<WTclientShutdownFn> shutdown_{nullptr};
    std::atomic<bool> shutdownReported_{false};

    mutable std::mutex stateMutex_;
    bool up_ = false;
    std::string downReason_ = "connecting";

    std::mutex mutex_; // serialises the backend calls and guards the fields below
    // Shared so that a wait for the first connect attempt holds no lock: a
    // close meanwhile wakes the waiter, which keeps the backend until it returns.
    std::shared_ptr<ServerBackend> backend_;
    // group handle -> its item handles, ascending (handles are given out in
    // ascending order, so adding one appends)
    std::map<int32_t, std::vector<int32_t>> groups_;
    std::vector<std::string> browsed_;
    bool hasBrowsed_ = false;
    AsyncWriter writer_;
};

} // namespace wt
