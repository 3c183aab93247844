/*
 * Runs a simulated server on one thread per connection. Callers change groups, items and flags
 * under mutex_, and changes that need a pass also set woken_; run() wakes for that or for the
 * nearest due time, collects changed values under mutex_ and then calls the listener without it.
 * Locks have a fixed order: the live list's mutex before mutex_, and deliverMutex_ before mutex_.
 * Item definitions are built in the constructor and do not change afterwards, so lookups in them
 * need no lock. The hooks AnnounceShutdown and SetOffline reach connected instances through a
 * process-wide list.
 */
#include "sim/sim_backend.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/log.h"
#include "sim/sim_hooks.h"
#include "sim/sim_values.h"

namespace wt::sim {
namespace {

// Capacity, in notifications, that run() may keep between two passes.
constexpr size_t kKeptNotifications = 4096;

// Connected simulation backends, for the test hooks.
std::mutex& LiveMutex()
{
    static std::mutex m;
    return m;
}
std::vector<SimulationBackend*>& Live()
{
    static std::vector<SimulationBackend*> v;
    return v;
}

// Returns how many backends matched, 0 if none is connected under that name. fn runs with the live
// list locked, and disconnect() needs that lock to take a backend off the list, so the pointer
// stays valid during the call.
template <typename Fn>
int ForEachLive(const std::string& server, Fn fn)
{
    std::lock_guard lock(LiveMutex());
    int n = 0;
    for (SimulationBackend* b : Live()) {
        if (b->serverName() == server) {
            fn(*b);
            ++n;
        }
    }
    return n;
}

} // namespace

int AnnounceShutdown(const std::string& server)
{
    return ForEachLive(server, [](SimulationBackend& b) { b.announceShutdown(); });
}

int SetOffline(const std::string& server, bool offline)
{
    return ForEachLive(server, [offline](SimulationBackend& b) { b.setOffline(offline); });
}

SimulationBackend::SimulationBackend(std::string server, std::vector<ItemDef> items) : server_(std::move(server))
{
    size_t text = 0;
    for (const ItemDef& d : items)
        text += d.id.size();
    // Both sizes are known, so the text and the index vectors are allocated once instead of
    // growing step by step.
    ids_.reserve(text);
    defs_.reserve(items.size());
    idEnd_.reserve(items.size());
    byId_.reserve(items.size());
    for (uint32_t i = 0; i < items.size(); ++i) {
        // Copies just the ItemModel part of the definition; the identifier goes into ids_ on the
        // next line.
        defs_.push_back(items[i]);
        ids_ += items[i].id;
        idEnd_.push_back(static_cast<uint32_t>(ids_.size()));
        byId_.push_back(i);
        if (items[i].writable)
            stored_.emplace(i, InitialValue(items[i]));
    }
    // Sorts indexes, not items, so defs_ keeps the order of the address space. The comparison
    // reads ids_ and idEnd_, which therefore have to be complete by now.
    std::sort(byId_.begin(), byId_.end(), [this](uint32_t a, uint32_t b) { return idOf(a) < idOf(b); });
}

// An identifier starts where the one before it ends. With "AB" and "CDE" stored, ids_ is "ABCDE"
// and idEnd_ is 2, 5, so index 1 gives the 3 characters from position 2. The view points into ids_
// and is not a copy.
std::string_view SimulationBackend::idOf(size_t index) const
{
    const uint32_t begin = index ? idEnd_[index - 1] : 0;
    return std::string_view(ids_).substr(begin, idEnd_[index] - begin);
}

ptrdiff_t SimulationBackend::findDef(std::string_view itemId) const
{
    auto it = std::lower_bound(byId_.begin(), byId_.end(), itemId,
                               [this](uint32_t i, std::string_view id) { return idOf(i) < id; });
    if (it == byId_.end() || idOf(*it) != itemId)
        return -1;
    return static_cast<ptrdiff_t>(*it);
}

// The pointer goes into the items vector and is valid only until an item is added or removed, so
// callers use it under mutex_.
SimulationBackend::GroupItem* SimulationBackend::Group::find(int32_t handle)
{
    auto it = std::lower_bound(items.begin(), items.end(), handle,
                               [](const GroupItem& gi, int32_t h) { return gi.handle < h; });
    return it != items.end() && it->handle == handle ? &*it : nullptr;
}

SimulationBackend::~SimulationBackend()
{
    disconnect();
}

bool SimulationBackend::connect(BackendListener* listener)
{
    {
        std::lock_guard lock(mutex_);
        // A second connect succeeds without starting another thread, and the first listener stays.
        if (thread_.joinable())
            return true;
        listener_ = listener;
        stop_ = false;
        // Together with woken_ this makes the first pass run at once and report the connection
        // state, even while there are no groups.
        statePending_ = true;
        woken_ = true;
        thread_ = std::thread([this] { run(); });
    }
    // The hooks take the live list first, then mutex_.
    std::lock_guard live(LiveMutex());
    Live().push_back(this);
    return true;
}

void SimulationBackend::disconnect()
{
    {
        // Leaving the live list comes first, so that no hook can reach this backend while it is
        // being stopped.
        std::lock_guard live(LiveMutex());
        auto& v = Live();
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        wake_.notify_all();
    }
    // mutex_ is free again here: run() has to take it to see stop_, so joining with it held would
    // never end.
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    groups_.clear();
    listener_ = nullptr;
}

bool SimulationBackend::addGroup(int32_t group, uint32_t& rate, float& deadband)
{
    // Both arguments are corrected in place so the caller learns the values in use: a rate of 10
    // becomes 50, a deadband of 150 becomes 100.
    rate = std::max(rate, kMinimumUpdateRateMs);
    if (!(deadband >= 0.0f)) // negative or NaN
        deadband = 0.0f;
    deadband = std::min(deadband, 100.0f);
    std::lock_guard lock(mutex_);
    auto [it, inserted] = groups_.try_emplace(group);
    if (!inserted)
        return false;
    it->second.rate = rate;
    it->second.deadband = deadband;
    // The first full sample is one period away; items added before then get their first value
    // through unsent.
    it->second.due = Clock::now() + std::chrono::milliseconds(rate);
    // The thread may be sleeping until a later due time, or without one, and has to work out its
    // deadline again.
    wakeLocked();
    return true;
}

void SimulationBackend::removeGroup(int32_t group)
{
    // Waits for a delivery pass in progress to end. Taken before mutex_, as in run(); the reverse
    // order could deadlock with it.
    std::lock_guard deliver(deliverMutex_);
    std::lock_guard lock(mutex_);
    groups_.erase(group);
}

bool SimulationBackend::addItem(int32_t group, int32_t item, const std::string& itemId)
{
    std::lock_guard lock(mutex_);
    auto g = groups_.find(group);
    if (g == groups_.end())
        return false;
    const ptrdiff_t def = findDef(itemId);
    if (def < 0) {
        LogMessage(LogInfo, "%s: no item %s", server_.c_str(), itemId.c_str());
        return false;
    }
    std::vector<GroupItem>& items = g->second.items;
    // Finds the insert position and the duplicate in one search: the first item whose handle is
    // not lower is either the same handle, which is refused, or the one to insert before.
    auto at = std::lower_bound(items.begin(), items.end(), item,
                               [](const GroupItem& gi, int32_t h) { return gi.handle < h; });
    if (at != items.end() && at->handle == item)
        return false;
    GroupItem gi;
    gi.handle = item;
    gi.index = static_cast<uint32_t>(def);
    items.insert(at, std::move(gi));
    // Queued so that the next pass sends a first value without waiting for the group's due time.
    g->second.unsent.push_back(item);
    wakeLocked();
    return true;
}

void SimulationBackend::removeItem(int32_t group, int32_t item)
{
    std::lock_guard deliver(deliverMutex_);
    std::lock_guard lock(mutex_);
    auto g = groups_.find(group);
    if (g == groups_.end())
        return;
    // The handle may still be in unsent; collectLocked looks it up again and skips it when it is
    // gone.
    if (GroupItem* gi = g->second.find(item))
        g->second.items.erase(g->second.items.begin() + (gi - g->second.items.data()));
}

bool SimulationBackend::writeItem(int32_t group, int32_t item, const VARIANT& value)
{
    std::lock_guard lock(mutex_);
    auto g = groups_.find(group);
    if (g == groups_.end())
        return false;
    const GroupItem* gi = g->second.find(item);
    if (!gi)
        return false;
    const ItemModel& def = defs_[gi->index];
    const std::string id(idOf(gi->index));
    if (!def.writable) {
        LogMessage(LogInfo, "%s: item %s is read only", server_.c_str(), id.c_str());
        return false;
    }
    Variant converted;
    // Converts to the item's own type, so stored_ keeps the declared type whatever the caller
    // passed. A value that cannot be converted leaves the old one in place.
    const HRESULT hr = VariantChangeType(converted.ptr(), &value, 0, def.vartype);
    if (hr != S_OK) {
        LogMessage(LogInfo, "%s: cannot convert vt=%d to vt=%d for item %s", server_.c_str(), value.vt, def.vartype,
                   id.c_str());
        return false;
    }
    // No wake here: groups that hold the item pick the new value up at their next sample.
    stored_[gi->index] = std::move(converted);
    return true;
}

std::vector<std::string> SimulationBackend::browseItems()
{
    std::vector<std::string> ids;
    ids.reserve(defs_.size());
    for (size_t i = 0; i < defs_.size(); ++i)
        ids.emplace_back(idOf(i));
    return ids;
}

namespace {
uint32_t AccessOf(const ItemModel& d)
{
    return d.writable ? 3u : 1u;
}
} // namespace

bool SimulationBackend::itemType(const std::string& itemId, ItemType& out)
{
    const ptrdiff_t index = findDef(itemId);
    if (index < 0)
        return false;
    const ItemModel& d = defs_[static_cast<size_t>(index)];
    out.vartype = d.vartype;
    out.access = AccessOf(d);
    return true;
}

bool SimulationBackend::itemAccess(int32_t group, int32_t item, uint32_t& access)
{
    std::lock_guard lock(mutex_);
    auto g = groups_.find(group);
    const GroupItem* gi = g == groups_.end() ? nullptr : g->second.find(item);
    if (!gi)
        return false;
    access = AccessOf(defs_[gi->index]);
    return true;
}

void SimulationBackend::announceShutdown()
{
    std::lock_guard lock(mutex_);
    // Only sets flags. The thread reports the down state and then the shutdown in its next pass,
    // so the hook does not wait for callbacks.
    shutdownPending_ = true;
    statePending_ = true;
    up_ = false;
    downReason_ = "the server announced its shutdown";
    wakeLocked();
}

void SimulationBackend::setOffline(bool offline)
{
    std::lock_guard lock(mutex_);
    if (offline_ == offline)
        return;
    offline_ = offline;
    offlineReported_ = false;
    statePending_ = true;
    up_ = !offline;
    downReason_ = offline ? "the server is offline" : "";
    if (!offline) {
        // Back online, items count as unsent, so they are reported again even if their value is
        // the same as before. Clearing unsent first keeps handles from being listed twice.
        for (auto& [gh, g] : groups_) {
            g.unsent.clear();
            for (GroupItem& gi : g.items) {
                gi.sent = false;
                g.unsent.push_back(gi.handle);
            }
        }
    }
    wakeLocked();
}

void SimulationBackend::wakeLocked()
{
    woken_ = true;
    wake_.notify_all();
}

Variant SimulationBackend::currentValueLocked(size_t index, uint64_t elapsedMs, FILETIME now) const
{
    const ItemModel& d = defs_[index];
    // at() relies on the constructor having stored an initial value for each writable item.
    return d.writable ? stored_.at(static_cast<uint32_t>(index)) : SampleValue(d, idOf(index), elapsedMs, now);
}

// Gives the earliest due time, or time_point::max() without groups, which run() takes as a wait
// with no deadline.
SimulationBackend::Clock::time_point SimulationBackend::nextWakeLocked() const
{
    auto next = Clock::time_point::max();
    for (const auto& [gh, g] : groups_)
        next = std::min(next, g.due);
    return next;
}

void SimulationBackend::sampleLocked(int32_t groupHandle, Group& group, GroupItem& gi, uint64_t elapsed,
                                     FILETIME ft, std::vector<Notification>& out)
{
    Variant value = currentValueLocked(gi.index, elapsed, ft);
    const uint32_t quality = SampleQuality(defs_[gi.index], elapsed);
    // A value is left out only if the item was sent before, its quality is the same, and the value
    // is equal or within the deadband. last changes only when something is reported, so slow drift
    // is measured from the last reported value and gets through in the end.
    if (gi.sent && quality == gi.lastQuality &&
        (SameValue(gi.last.get(), value.get()) ||
         !PassesDeadband(defs_[gi.index], gi.last.get(), value.get(), group.deadband)))
        return;
    gi.sent = true;
    gi.last = value;
    gi.lastQuality = quality;
    out.push_back({groupHandle, gi.handle, std::move(value), ft, quality});
}

void SimulationBackend::collectLocked(Clock::time_point now, std::vector<Notification>& out)
{
    const uint64_t elapsed =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count());
    // One time stamp serves the whole pass, so its notifications carry the same time.
    const FILETIME ft = FileTimeNow();
    if (offline_) {
        // Going offline is reported once per item, as the last reported value with quality 0;
        // later passes while offline add nothing.
        if (!offlineReported_) {
            offlineReported_ = true;
            for (auto& [gh, g] : groups_)
                for (GroupItem& gi : g.items)
                    out.push_back({gh, gi.handle, gi.last, ft, 0});
        }
        return;
    }
    for (auto& [gh, g] : groups_) {
        if (g.due <= now) {
            for (GroupItem& gi : g.items)
                sampleLocked(gh, g, gi, elapsed, ft, out);
            // Adding to due rather than to now keeps the rhythm: with rate 100 and due 1000, a
            // pass at 1030 sets 1100. A pass at 1250 would leave 1100 in the past, so due becomes
            // 1350 and the missed samples are skipped.
            g.due += std::chrono::milliseconds(g.rate);
            if (g.due <= now)
                g.due = now + std::chrono::milliseconds(g.rate);
        } else {
            for (int32_t ih : g.unsent) {
                GroupItem* gi = g.find(ih);
                // The item may have been removed since it was queued, or already sent; both are
                // skipped.
                if (gi && !gi->sent)
                    sampleLocked(gh, g, *gi, elapsed, ft, out);
            }
        }
        // Right for both branches: a due group has just sampled its full item list, the queued
        // ones included.
        g.unsent.clear();
    }
}

void SimulationBackend::run()
{
    std::vector<Notification> out;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            const auto next = nextWakeLocked();
            // The predicate also covers a wake that came before the wait began, since woken_ stays
            // set until a pass clears it.
            if (next == Clock::time_point::max())
                wake_.wait(lock, [this] { return stop_ || woken_; });
            else
                wake_.wait_until(lock, next, [this] { return stop_ || woken_; });
            if (stop_)
                return;
        }
        // Taken with mutex_ released, to keep the lock order. Values are collected only after this
        // point, so whatever a remove call has already dropped is not in the pass.
        std::lock_guard deliver(deliverMutex_);
        bool shutdown = false, state = false, up = false;
        std::string reason;
        BackendListener* listener = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Checked again because disconnect() may have set stop_ between the two locks.
            if (stop_)
                return;
            // Cleared before collecting and under mutex_, so a change made during the callbacks
            // sets it again and leads to another pass.
            woken_ = false;
            collectLocked(Clock::now(), out);
            // Taking and resetting the flags in one step under mutex_ reports a request once; one
            // that arrives later waits for the next pass.
            shutdown = std::exchange(shutdownPending_, false);
            state = std::exchange(statePending_, false);
            up = up_;
            reason = downReason_;
            listener = listener_;
        }
        // The callbacks run without mutex_, so other threads can write or add items meanwhile.
        // Values go first, then the state, then the shutdown, so quality 0 values arrive before
        // the report that the connection is down.
        if (listener) {
            for (Notification& n : out)
                listener->onDataChange(n.group, n.item, n.value.get(), n.time, n.quality);
            if (state)
                listener->onConnectionState(up, reason);
            if (shutdown)
                listener->onShutdown();
        }
        // clear() keeps the memory for the next pass; it is given back only when the capacity has
        // grown past kKeptNotifications.
        out.clear();
        if (out.capacity() > kKeptNotifications)
            out.shrink_to_fit(); // a full sample of a large group is not held between passes
    }
}

} // namespace wt::sim

namespace wt {

std::vector<std::string> SimulationServerNames()
{
    return sim::ServerNames();
}

std::unique_ptr<ServerBackend> CreateSimulationBackend(const std::string& server)
{
    auto items = sim::BuildAddressSpace(server);
    // An empty list means the name is not a built-in server, and null tells the caller so.
    if (items.empty())
        return nullptr;
    return std::make_unique<sim::SimulationBackend>(server, std::move(items));
}

} // namespace wt
