/*
 * Lists the machine's link-layer interfaces and IPv4 addresses and hands both to C callers. Each
 * listing takes a fresh getifaddrs snapshot, copies the matching entries into vectors and frees
 * the snapshot on return. The C functions then copy the vectors out: adapters into records the
 * caller supplies, addresses into a block the caller must release. Nothing is cached, so positions
 * can change between calls when interfaces come and go.
 */
#include "data/adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stavik.h"

namespace stavik::data {

namespace {

// Owns one getifaddrs result for a scope. Names and addresses inside it are valid only while the
// object lives, so the listings copy what they keep.
class InterfaceList {
public:
    InterfaceList() {
        if (getifaddrs(&list_) != 0) {
            // Saved at once, because later library calls may change errno before Failed builds its
            // message.
            error_ = errno;
            list_ = nullptr;
        }
    }
    ~InterfaceList() {
        if (list_) freeifaddrs(list_);
    }
    // A copy would free the same list a second time.
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;

    const ifaddrs* First() const { return list_; }
    bool Failed(std::string& errorText) const {
        // A null list without an error means there were no entries, which counts as success.
        if (list_ || error_ == 0) return false;
        errorText = std::string("cannot list network interfaces: ") + std::strerror(error_);
        return true;
    }

private:
    ifaddrs* list_ = nullptr;
    int error_ = 0;
};

std::string HardwareAddress(const sockaddr_ll& link) {
    std::string text;
    // Room for a colon, two hex digits and the terminator.
    char byte[4];
    // The array size is a second bound, so a larger sll_halen cannot read past sll_addr. Bytes 0a
    // 1b give "0a:1b".
    for (unsigned i = 0; i < link.sll_halen && i < sizeof link.sll_addr; ++i) {
        std::snprintf(byte, sizeof byte, i ? ":%02x" : "%02x", link.sll_addr[i]);
        text += byte;
    }
    return text;
}

}  // namespace

bool ListAdapters(std::vector<Adapter>& adapters, std::string& errorText) {
    adapters.clear();
    InterfaceList list;
    if (list.Failed(errorText)) return false;
    for (const ifaddrs* at = list.First(); at; at = at->ifa_next) {
        // An entry may come without an address, so ifa_addr is tested before its family. The cast
        // below is valid only for AF_PACKET.
        if (!at->ifa_addr || at->ifa_addr->sa_family != AF_PACKET || !at->ifa_name) continue;
        const auto& link = *reinterpret_cast<const sockaddr_ll*>(at->ifa_addr);
        Adapter adapter;
        adapter.systemIndex = static_cast<unsigned>(link.sll_ifindex);
        adapter.name = at->ifa_name;
        const std::string hardware = HardwareAddress(link);
        adapter.description = hardware.empty() ? adapter.name : adapter.name + " (" + hardware + ")";
        adapters.push_back(std::move(adapter));
    }
    // Callers refer to an adapter by its position, so the order must not depend on how getifaddrs
    // happened to list the entries.
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const Adapter& a, const Adapter& b) { return a.systemIndex < b.systemIndex; });
    return true;
}

// An interface with several IPv4 addresses gives several entries; loopback is not filtered out.
bool ListIpv4Interfaces(std::vector<Ipv4Interface>& interfaces, std::string& errorText) {
    interfaces.clear();
    InterfaceList list;
    if (list.Failed(errorText)) return false;
    for (const ifaddrs* at = list.First(); at; at = at->ifa_next) {
        if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET) continue;
        Ipv4Interface entry;
        const auto& address = *reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
        // sin_addr is in network byte order, so a plain copy puts the first dotted number in
        // address[0].
        std::memcpy(entry.address.data(), &address.sin_addr, 4);
        // Without an IPv4 netmask the mask keeps its initial zeros.
        if (at->ifa_netmask && at->ifa_netmask->sa_family == AF_INET) {
            const auto& mask = *reinterpret_cast<const sockaddr_in*>(at->ifa_netmask);
            std::memcpy(entry.mask.data(), &mask.sin_addr, 4);
        }
        interfaces.push_back(entry);
    }
    return true;
}

}  // namespace stavik::data

using namespace stavik::data;

namespace {
// Cuts the text to fit and terminates it: "eth10" with size 4 becomes "eth". Size must be at least
// 1, or size - 1 wraps.
void CopyText(char* target, size_t size, const std::string& text) {
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}
}  // namespace

extern "C" {

// Writes all count records and returns 0, not the number of adapters. Records past the last
// adapter are zeroed with index -1; adapters beyond count are dropped without notice.
int stavik_get_adapters(StavikAdapter* adapters, int count, char* error_text) {
    std::vector<Adapter> found;
    std::string error;
    if (!adapters || count < 0) error = "no adapter records given";
    else if (!ListAdapters(found, error)) {
        // error set by the listing
    }
    // The text alone signals failure here, which works because ListAdapters sets a non-empty one
    // when it fails. The adapter records are left untouched in that case.
    if (!error.empty()) {
        if (error_text) CopyText(error_text, STAVIK_CONNECT_STRING_SIZE, error);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        StavikAdapter& record = adapters[i];
        std::memset(&record, 0, sizeof record);
        record.index = -1;
        if (static_cast<size_t>(i) >= found.size()) continue;
        record.index = i;
        CopyText(record.name, sizeof record.name, found[static_cast<size_t>(i)].name);
        CopyText(record.description, sizeof record.description, found[static_cast<size_t>(i)].description);
    }
    return 0;
}

// On success the caller owns the block and releases it with stavik_free_ip_addresses. A failed
// listing or allocation leaves a null pointer and count 0.
int stavik_get_ip_addresses(StavikIpAddress** addresses, int* count) {
    if (!addresses || !count) return -1;
    *addresses = nullptr;
    *count = 0;
    std::vector<Ipv4Interface> found;
    std::string error;
    if (!ListIpv4Interfaces(found, error)) return -1;
    // At least one record is allocated, so success gives a non-null pointer even when count is 0.
    auto* list = static_cast<StavikIpAddress*>(stavik_malloc(sizeof(StavikIpAddress) * (found.empty() ? 1 : found.size())));
    if (!list) return -1;
    for (size_t i = 0; i < found.size(); ++i) {
        std::memcpy(list[i].address, found[i].address.data(), 4);
        std::memcpy(list[i].mask, found[i].mask.data(), 4);
    }
    *addresses = list;
    *count = static_cast<int>(found.size());
    return 0;
}

void stavik_free_ip_addresses(StavikIpAddress* addresses) { stavik_free(addresses); }

}  // extern "C"
