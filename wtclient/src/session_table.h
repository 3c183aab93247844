// The open connections of the C surface, by server handle.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "server_session.h"

namespace wt {

class SessionTable {
public:
    void insert(int32_t handle, std::shared_ptr<ServerSession> session);
    std::shared_ptr<ServerSession> find(int32_t handle) const;
    // Removes and returns the session; null for an unknown handle.
    std::shared_ptr<ServerSession> take(int32_t handle);

private:
    mutable std::mutex mutex_;
    std::map<int32_t, std::shared_ptr<ServerSession>> sessions_;
};

// The table of the process-wide C surface.
SessionTable& Sessions();

} // namespace wt
