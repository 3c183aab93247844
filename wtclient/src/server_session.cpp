/*
 * Stands between numeric group and item handles and one backend: item handles are checked against
 * the session's own tables before the backend sees them, and backend callbacks are passed on to
 * the registered functions. Calls from above take mutex_, while callbacks from the backend touch
 * atomics or the state under stateMutex_, so the session's own part of a callback does not wait
 * for a running backend call. Asynchronous writes go through writer_ and end in the same writeNow
 * as synchronous ones. After close() backend_ is null, and calls that need it fail or have no
 * effect.
 */
#include "server_session.h"

#include <algorithm>
#include <limits>

#include "error_notification.h"
#include "platform/log.h"

namespace wt {

int32_t NextHandle()
{
    static std::atomic<int32_t> next{1};
    // compare_exchange_weak reloads h when another thread got there first, so two callers cannot
    // get the same number. With next at 5 the caller gets 5 and leaves 6. The maximum itself is
    // not handed out: next stays there, so -1 repeats instead of the addition overflowing.
    int32_t h = next.load();
    do {
        if (h == std::numeric_limits<int32_t>::max())
            return -1;
    } while (!next.compare_exchange_weak(h, h + 1));
    return h;
}

namespace {
std::atomic<uint64_t> g_stateCounter{0};
} // namespace

uint64_t ConnectionStateCounter()
{
    return g_stateCounter.load(std::memory_order_acquire);
}

ServerSession::ServerSession(int32_t handle, std::string name, std::unique_ptr<ServerBackend> backend)
    : handle_(handle), name_(std::move(name)), backend_(std::move(backend))
{
}

ServerSession::~ServerSession()
{
    close();
}

bool ServerSession::open()
{
    std::lock_guard lock(mutex_);
    return backend_ && backend_->connect(this);
}

bool ServerSession::awaitFirstAttempt()
{
    std::shared_ptr<ServerBackend> backend;
    {
        std::lock_guard lock(mutex_);
        backend = backend_;
    }
    return backend && backend->awaitFirstAttempt();
}

void ServerSession::close()
{
    // Must come before the lock: a queued job ends in writeNow, which takes mutex_ and still needs
    // backend_.
    writer_.stop();
    std::shared_ptr<ServerBackend> backend;
    {
        std::lock_guard lock(mutex_);
        // Only the pointer is taken under the lock. disconnect() waits for the backend's threads,
        // and a callback there that needs mutex_ could not finish if it were held here.
        backend = std::move(backend_);
        groups_.clear();
    }
    if (backend)
        backend->disconnect(); // joins the backend's threads: no callback after this
}

int32_t ServerSession::addGroup(uint32_t* rate, float* deadband)
{
    if (!rate || !deadband)
        return -1;
    std::lock_guard lock(mutex_);
    if (!backend_)
        return -1;
    // The number is used up even if the backend refuses the group, so handles can have gaps. Rate
    // and deadband go in by reference, which lets the backend write back the values it settled on.
    const int32_t group = NextHandle();
    if (group < 0 || !backend_->addGroup(group, *rate, *deadband))
        return -1;
    groups_.try_emplace(group);
    return group;
}

void ServerSession::removeGroup(int32_t group)
{
    std::lock_guard lock(mutex_);
    if (!backend_ || !groups_.erase(group))
        return;
    backend_->removeGroup(group);
}

int32_t ServerSession::addItem(int32_t group, const std::string& itemId)
{
    std::lock_guard lock(mutex_);
    if (!backend_)
        return -1;
    auto g = groups_.find(group);
    if (g == groups_.end())
        return -1;
    const int32_t item = NextHandle();
    if (item < 0 || !backend_->addItem(group, item, itemId))
        return -1;
    std::vector<int32_t>& items = g->second;
    // binary_search in ownsItemLocked and lower_bound in removeItem depend on this order.
    items.insert(std::upper_bound(items.begin(), items.end(), item), item);
    return item;
}

void ServerSession::removeItem(int32_t group, int32_t item)
{
    std::lock_guard lock(mutex_);
    if (!backend_ || !ownsItemLocked(group, item))
        return;
    backend_->removeItem(group, item);
    std::vector<int32_t>& items = groups_[group];
    // ownsItemLocked has already found the handle, so lower_bound points at it and not at the end,
    // which must not be erased.
    items.erase(std::lower_bound(items.begin(), items.end(), item));
}

bool ServerSession::ownsItemLocked(int32_t group, int32_t item) const
{
    auto g = groups_.find(group);
    return g != groups_.end() && std::binary_search(g->second.begin(), g->second.end(), item);
}

bool ServerSession::writeNow(int32_t group, int32_t item, const VARIANT& value)
{
    bool ok = false;
    {
        std::lock_guard lock(mutex_);
        ok = backend_ && ownsItemLocked(group, item) && backend_->writeItem(group, item, value);
    }
    if (!ok)
        LogMessage(LogInfo, "OPC write to %s failed (hGroup=%d,hItem=%d)", name_.c_str(), group, item);
    return ok;
}

void ServerSession::write(int32_t group, int32_t item, const VARIANT& value, bool async)
{
    if (!async) {
        writeNow(group, item, value);
        return;
    }
    // The job may run after the caller's VARIANT is gone, so it holds its own copy. It also holds
    // this, which is why close() has to stop the writer before the session goes.
    auto copy = std::make_shared<Variant>(value);
    auto job = [this, group, item, copy] {
        if (!writeNow(group, item, copy->get()))
            ReportError(WTCLIENT_ERROR_WRITE_FAILED, item);
    };
    if (!writer_.post(std::move(job)))
        LogMessage(LogInfo, "OPC write to %s dropped: connection closed (hItem=%d)", name_.c_str(), item);
}

int32_t ServerSession::itemCount()
{
    std::lock_guard lock(mutex_);
    if (!backend_)
        return 0;
    browsed_ = backend_->browseItems();
    hasBrowsed_ = true;
    const size_t limit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(std::min(browsed_.size(), limit));
}

bool ServerSession::itemName(int32_t index, std::string& out)
{
    std::lock_guard lock(mutex_);
    if (!backend_)
        return false;
    // Browses only when there is no list yet, so indexes keep matching the list that the last
    // itemCount() counted.
    if (!hasBrowsed_) {
        browsed_ = backend_->browseItems();
        hasBrowsed_ = true;
    }
    if (index < 0 || static_cast<size_t>(index) >= browsed_.size())
        return false;
    out = browsed_[static_cast<size_t>(index)];
    return true;
}

bool ServerSession::itemType(const std::string& itemId, ItemType& out)
{
    std::lock_guard lock(mutex_);
    return backend_ && backend_->itemType(itemId, out);
}

bool ServerSession::itemAccess(int32_t group, int32_t item, uint32_t& access)
{
    std::lock_guard lock(mutex_);
    return backend_ && ownsItemLocked(group, item) && backend_->itemAccess(group, item, access);
}

void ServerSession::onDataChange(int32_t group, int32_t item, const VARIANT& value, FILETIME timeStamp,
                                 uint32_t quality)
{
    if (WTclientDataChangeFn fn = dataChange_.load())
        fn(group, item, &value, timeStamp, quality);
}

void ServerSession::onShutdown()
{
    // The exchange lets the first report through and drops later ones, even when two arrive at
    // once.
    if (shutdownReported_.exchange(true))
        return;
    if (WTclientShutdownFn fn = shutdown_.load())
        fn(0);
}

void ServerSession::onConnectionState(bool up, const std::string& reason)
{
    {
        std::lock_guard lock(stateMutex_);
        // Repeats are dropped: up while already up, or down with the same reason. Down with a new
        // reason counts as a change.
        if (up_ == up && (up || downReason_ == reason))
            return;
        up_ = up;
        downReason_ = up ? std::string() : reason;
    }
    // Raised after the state is stored, so a reader that sees the new count gets this state or a
    // later one from connectionState().
    g_stateCounter.fetch_add(1, std::memory_order_release);
}

bool ServerSession::connectionState(std::string& reason) const
{
    std::lock_guard lock(stateMutex_);
    reason = downReason_;
    return up_;
}

} // namespace wt
