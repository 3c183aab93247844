/*
 * Process-wide queues pass OPC updates and BACnet write-backs between threads, together with a
 * list of item handles whose writes failed; GatewayMutex guards all three. Producers append at the
 * back. The single pops also take from the back, so they give the newest entry first, while
 * TakeUpdates swaps out the whole update queue in arrival order and ReturnUpdates puts an
 * unprocessed rest back in front. An update reaching an empty queue wakes AwaitUpdates and runs
 * the arrival hooks.
 */
#include "engine/gateway_queues.h"

#include <condition_variable>
#include <iterator>
#include <utility>

namespace {

std::deque<UpdateEntry>& UpdateQueue()
{
    static std::deque<UpdateEntry> queue;
    return queue;
}

std::deque<WriteBackEntry>& WriteBackQueue()
{
    static std::deque<WriteBackEntry> queue;
    return queue;
}

// Takes the back entry of queue under the GatewayMutex.
template <class Entry>
int PopBack(std::deque<Entry>& queue, Entry& out)
{
    std::lock_guard<std::mutex> lock(GatewayMutex());
    if (queue.empty())
        return -1;
    out = std::move(queue.back());
    queue.pop_back();
    return 0;
}

// Set when an update reaches an empty queue; taken by AwaitUpdates.
bool g_updatesArrived = false;

std::condition_variable& UpdatesArrivedSignal()
{
    static std::condition_variable signal;
    return signal;
}

struct ArrivalHooks {
    std::mutex mutex; // held while the hooks run
    int lastId = 0;
    std::vector<std::pair<int, std::function<void()>>> hooks;
};

ArrivalHooks& TheArrivalHooks()
{
    static ArrivalHooks hooks;
    return hooks;
}

void CallArrivalHooks()
{
    ArrivalHooks& all = TheArrivalHooks();
    // Holding the mutex during the calls means RemoveUpdateArrivalHook cannot return while a hook
    // still runs. A hook must therefore not add or remove hooks itself: std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard<std::mutex> lock(all.mutex);
    for (const auto& [id, hook] : all.hooks)
        hook();
}

template <class Entry>
size_t SizeOf(const std::deque<Entry>& queue)
{
    std::lock_guard<std::mutex> lock(GatewayMutex());
    return queue.size();
}

} // namespace

std::mutex& GatewayMutex()
{
    static std::mutex mutex;
    return mutex;
}

void PushUpdate(UpdateEntry entry)
{
    bool first;
    {
        std::lock_guard<std::mutex> lock(GatewayMutex());
        // Only the step from empty to filled signals. Of three pushes onto an empty queue the
        // first alone wakes the consumer, which has to drain the queue to be signalled again.
        first = UpdateQueue().empty();
        UpdateQueue().push_back(std::move(entry));
        g_updatesArrived |= first;
    }
    // Outside the GatewayMutex, so that a hook can call the queue functions.
    if (first) {
        UpdatesArrivedSignal().notify_all();
        CallArrivalHooks();
    }
}

bool AwaitUpdates(std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(GatewayMutex());
    // The flag outlasts the notification: an update that came before this call ends the wait at
    // once.
    UpdatesArrivedSignal().wait_until(lock, until, [] { return g_updatesArrived; });
    const bool arrived = g_updatesArrived;
    g_updatesArrived = false;
    return arrived;
}

int AddUpdateArrivalHook(std::function<void()> hook)
{
    ArrivalHooks& all = TheArrivalHooks();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.hooks.emplace_back(++all.lastId, std::move(hook));
    return all.lastId;
}

void RemoveUpdateArrivalHook(int id)
{
    ArrivalHooks& all = TheArrivalHooks();
    std::lock_guard<std::mutex> lock(all.mutex);
    std::erase_if(all.hooks, [id](const auto& entry) { return entry.first == id; });
}

void PushWriteBack(const WriteBackEntry& entry)
{
    WriteBackEntry copy = entry;
    // Emptied first, so that the queued entry does not share the contents of the caller's value.
    // If the copy fails, the entry is still queued, with an empty value.
    copy.Value = BACnetData{};
    if (stavik_access_BACnetData(&copy.Value, &entry.Value, -1, 1) != 0)
        copy.Value = BACnetData{};
    std::lock_guard<std::mutex> lock(GatewayMutex());
    WriteBackQueue().push_back(copy);
}

int PopUpdate(UpdateEntry& out)
{
    return PopBack(UpdateQueue(), out);
}

void TakeUpdates(std::deque<UpdateEntry>& batch)
{
    batch.clear();
    std::lock_guard<std::mutex> lock(GatewayMutex());
    batch.swap(UpdateQueue());
}

void ReturnUpdates(std::deque<UpdateEntry>&& rest)
{
    if (rest.empty())
        return;
    std::lock_guard<std::mutex> lock(GatewayMutex());
    std::deque<UpdateEntry>& queue = UpdateQueue();
    // The rest is older than what arrived meanwhile: {3, 4} returned to {5} gives {3, 4, 5}. No
    // arrival is signalled for it.
    queue.insert(queue.begin(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
}

int PopWriteBack(WriteBackEntry& out)
{
    return PopBack(WriteBackQueue(), out);
}

size_t UpdateQueueSize()
{
    return SizeOf(UpdateQueue());
}

size_t WriteBackQueueSize()
{
    return SizeOf(WriteBackQueue());
}

// To be called once for each popped entry, when its value is no longer needed.
void ReleaseWriteBack(WriteBackEntry& entry)
{
    stavik_ClearBACnetDataType(&entry.Value);
}

namespace {

std::vector<int32_t>& WriteFailures()
{
    static std::vector<int32_t> failures;
    return failures;
}

} // namespace

void PushWriteFailure(int32_t itemHandle)
{
    std::lock_guard<std::mutex> lock(GatewayMutex());
    WriteFailures().push_back(itemHandle);
}

std::vector<int32_t> TakeWriteFailures()
{
    std::vector<int32_t> taken;
    std::lock_guard<std::mutex> lock(GatewayMutex());
    taken.swap(WriteFailures());
    return taken;
}
