// The two process-wide queues between the libraries' threads and the 10 ms
// tick, and the GatewayMutex that guards them (and the reading of the tag
// document).  Both queues are taken from the back.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/variant.h"
#include "stavik.h"

// An OPC data change as the OPC client library reported it.
struct UpdateEntry {
    int32_t GroupHandle = -1;
    int32_t ItemHandle = -1;
    Variant Value; // owned copy
    FILETIME TimeStamp{};
    uint32_t Quality = 0; // exactly 192 is good
};

// A BACnet write reported by the stack.  Value is an owned deep copy; the
// consumer releases it with ReleaseWriteBack (or stavik_ClearBACnetDataType).
struct WriteBackEntry {
    int32_t DeviceInstance = 0;
    int32_t ObjectType = 0;
    int32_t Instance = 0;
    BACnetData Value{};
    int32_t Status = 0; // 0: accepted
    // Present_Value (85), or Out_Of_Service (81) when a workstation changed it.
    int32_t PropertyId = 85;
};

// Process-wide; waits have no time limit.
std::mutex& GatewayMutex();

// Producer side (library threads): append at the back under the mutex.
void PushUpdate(UpdateEntry entry);
// Copies the value deeply (stavik_access_BACnetData); a failed copy queues a
// zeroed value all the same.
void PushWriteBack(const WriteBackEntry& entry);

// Consumer side (the tick): 0, or -1 when the queue is empty.
int PopUpdate(UpdateEntry& out);
// Moves every queued update into batch (oldest first) under one lock.
void TakeUpdates(std::deque<UpdateEntry>& batch);
// Puts the unhandled rest of a taken batch back, ahead of what came since.
void ReturnUpdates(std::deque<UpdateEntry>&& rest);
int PopWriteBack(WriteBackEntry& out);
size_t UpdateQueueSize();
// Waits until an update reaches an empty queue, or until `until`; true when
// one did since the last wait.  A queue the tick has not drained wakes no one.
bool AwaitUpdates(std::chrono::steady_clock::time_point until);
// How long a consumer woken by an arrival lets the rest of what arrives
// together come before its pass.
inline constexpr std::chrono::milliseconds kArrivalGatherTime{1};
// Calls hook on the pushing thread whenever an update reaches an empty queue
// (when AwaitUpdates wakes), until RemoveUpdateArrivalHook(id), which returns
// once no call of it is running.  The hook must not push updates.
int AddUpdateArrivalHook(std::function<void()> hook);
void RemoveUpdateArrivalHook(int id);
size_t WriteBackQueueSize();
void ReleaseWriteBack(WriteBackEntry& entry);

// OPC writes that failed after they were sent (the client library's error
// callback): the item handles, for the tick to take.
void PushWriteFailure(int32_t itemHandle);
std::vector<int32_t> TakeWriteFailures();
