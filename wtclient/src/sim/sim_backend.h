// A built-in simulation server behind the backend interface: no network, one
// simulation thread per connection that samples each group at its update
// rate and reports changed values.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "backend.h"
#include "sim/sim_address_space.h"

namespace wt::sim {

inline constexpr uint32_t kMinimumUpdateRateMs = 50;

class SimulationBackend final : public ServerBackend {
public:
    SimulationBackend(std::string server, std::vector<ItemDef> items);
    ~SimulationBackend() override;

    bool connect(BackendListener* listener) override;
    void disconnect() override;
    bool addGroup(int32_t group, uint32_t& rate, float& deadband) override;
    void removeGroup(int32_t group) override;
    bool addItem(int32_t group, int32_t item, const std::string& itemId) override;
    void removeItem(int32_t group, int32_t item) override;
    bool writeItem(int32_t group, int32_t item, const VARIANT& value) override;
    std::vector<std::string> browseItems() override;
    bool itemType(const std::string& itemId, ItemType& out) override;
    bool itemAccess(int32_t group, int32_t item, uint32_t& access) override;

    const std::string& serverName() const { return server_; }
    void announceShutdown();
    void setOffline(bool offline);

private:
    using Clock = std::chrono::steady_clock;
    struct GroupItem {
        int32_t handle = 0;
        uint32_t index = 0; // into defs_
        uint32_t lastQuality = 0;
        bool sent = false;
        Variant last;
    };
    struct Group {
        uint32_t rate = 1000;
        float deadband = 0.0f;
        Clock::time_point due;
        std::vector<GroupItem> items; // by handle, ascending
        std::vector<int32_t> unsent;
        GroupItem* find(int32_t handle);
    };
    struct Notification {
        int32_t group, item;
        Variant value;
        FILETIME time;
        uint32_t quality;
    };

    void run();
    Clock::time_point nextWakeLocked() const;
    void collectLocked(Clock::time_point now, std::vector<Notification>& out);
    void sampleLocked(int32_t groupHandle, Group& group, GroupItem& gi, uint64_t elapsed, FILETIME ft,
                      std::vector<Notification>& out);
    // Index into defs_ of the item with that identifier, or -1.
    ptrdiff_t findDef(std::string_view itemId) const;
    Variant currentValueLocked(size_t index, uint64_t elapsedMs, FILETIME now) const;
    void wakeLocked();

    const std::string server_;
    std::string_view idOf(size_t index) const;

    std::vector<ItemModel> defs_;
    std::string ids_;             // every identifier, one after the other
    std::vector<uint32_t> idEnd_; // end of each identifier in ids_
    std::vector<uint32_t> byId_;  // indexes into defs_, ordered by identifier
    const Clock::time_point start_ = Clock::now();

    // Held while notifications are delivered, so that after removeItem,
    // removeGroup or disconnect return no callback for them follows.
    std::mutex deliverMutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false, stop_ = false;
    bool shutdownPending_ = false;
    // A connection state to report: up when online and no shutdown announced.
    bool statePending_ = false, up_ = true;
    std::string downReason_;
    bool offline_ = false, offlineReported_ = false;
    BackendListener* listener_ = nullptr;
    std::map<uint32_t, Variant> stored_; // writable items' values, by index into defs_
    std::map<int32_t, Group> groups_;
    std::thread thread_;
};

} // namespace wt::sim
