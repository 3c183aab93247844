/*
 * Maps server handles to shared sessions under one mutex; because find() and take() hand out
 * shared ownership, a session taken out by one thread stays alive for another that is still using
 * it.
 */
#include "session_table.h"

namespace wt {

void SessionTable::insert(int32_t handle, std::shared_ptr<ServerSession> session)
{
    std::lock_guard lock(mutex_);
    sessions_[handle] = std::move(session);
}

std::shared_ptr<ServerSession> SessionTable::find(int32_t handle) const
{
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(handle);
    return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<ServerSession> SessionTable::take(int32_t handle)
{
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(handle);
    if (it == sessions_.end())
        return nullptr;
    auto session = std::move(it->second);
    sessions_.erase(it);
    return session;
}

SessionTable& Sessions()
{
    static SessionTable table;
    return table;
}

} // namespace wt
