/*
 * Reads the client library's server list into strings, holding one lock from the count to the last
 * name.
 */
#include "ui/browse/list_servers.h"

#include <mutex>

#include "wtclient.h"

namespace {
// Room for endpoint URLs and application URIs, which outgrow 100 characters.
constexpr int kServerNameSize = 1024;
std::mutex g_enumerationMutex;
} // namespace

std::vector<std::string> ListServers(const std::string& machine) {
    std::lock_guard lock(g_enumerationMutex);
    std::vector<std::string> names;
    const int32_t n = NumberOfOPCServers(0, machine.c_str());
    for (int32_t i = 0; i < n; ++i) {
        // Zeroed for each server, so a call that writes nothing gives an empty name, not the
        // previous one.
        char buffer[kServerNameSize] = {};
        GetOPCServerName(i, buffer, kServerNameSize);
        names.emplace_back(buffer);
    }
    return names;
}
