// NetworkServiceBrowser over the Avahi client library: one client, one
// service browser and a resolver per found service, driven by a simple poll
// loop on the calling thread until the daemon has reported everything it
// knows ("all for now") and every resolver has answered, or the time is up;
// services whose resolution is still open then are left out.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "platform/log.h"
#include "ui/browse/network_services.h"

namespace {

constexpr const char* kServiceType = "_opcua-tcp._tcp";
constexpr int kPollSliceMs = 20;
// Once the daemon has reported what it knows, resolvers get this long to
// answer: a responder that never answers must not hold the whole listing.
constexpr int kResolveGraceMs = 300;

// Shared by the callbacks and the loop in Browse. It needs no lock, because the callbacks run on
// the thread that drives the poll.
struct BrowseState {
    AvahiClient* client = nullptr;
    std::vector<AnnouncedServer> found;
    int pendingResolvers = 0;
    bool allForNow = false;
    bool failed = false;
};

// Returns the value of one key of the TXT record: for an entry "path=/UA" and the key "path" that
// is "/UA". A missing key and a key without a value both give an empty string.
std::string TxtValue(AvahiStringList* txt, const char* key) {
    AvahiStringList* entry = avahi_string_list_find(txt, key);
    if (!entry)
        return {};
    char* k = nullptr;
    char* v = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(entry, &k, &v, &size) != 0)
        return {};
    // The length is passed along because a TXT value may contain zero bytes.
    std::string value = v ? std::string(v, size) : std::string();
    avahi_free(k);
    avahi_free(v);
    return value;
}

void OnResolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                const char* name, const char*, const char*, const char* host, const AvahiAddress* address,
                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* state = static_cast<BrowseState*>(userdata);
    // A failed resolution adds nothing to the list but still goes through the clean-up below.
    if (event == AVAHI_RESOLVER_FOUND && name && host && address) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        state->found.push_back({name, host, text, port, TxtValue(txt, "path")});
    }
    // Each resolver is freed at its first answer, so it is counted down exactly once and reports
    // no later changes.
    avahi_service_resolver_free(resolver);
    --state->pendingResolvers;
}

void OnBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
              const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* state = static_cast<BrowseState*>(userdata);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        // Counted only if the resolver was created; otherwise the loop would wait for an answer
        // that cannot come. Avahi reports a service per interface and protocol, so one server can
        // end up in the list more than once.
        if (avahi_service_resolver_new(state->client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                       AvahiLookupFlags(0), OnResolved, state))
            ++state->pendingResolvers;
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
        state->allForNow = true;
        break;
    case AVAHI_BROWSER_FAILURE:
        LogMessage(LogError, "DNS-SD browsing for %s failed: %s", kServiceType,
                   avahi_strerror(avahi_client_errno(state->client)));
        state->failed = true;
        break;
    // Other events, such as a service that disappears, do not change the result: what was found
    // stays listed.
    default:
        break;
    }
}

// Avahi wants a callback for the client state, but the loop in Browse gets what it needs from the
// browser's events and the return values.
void OnClientState(AvahiClient*, AvahiClientState, void*) {}

class AvahiBrowser : public NetworkServiceBrowser {
public:
    std::vector<AnnouncedServer> Browse(int timeoutMs) override {
        using clock = std::chrono::steady_clock;
        auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
        bool graceSet = false;
        // The order of declaration matters: poll and state come before the client and are
        // therefore destroyed after it, while the client and its resolvers still refer to both.
        std::unique_ptr<AvahiSimplePoll, decltype(&avahi_simple_poll_free)> poll(avahi_simple_poll_new(),
                                                                                  avahi_simple_poll_free);
        if (!poll)
            return {};
        BrowseState state;
        int error = 0;
        std::unique_ptr<AvahiClient, decltype(&avahi_client_free)> client(
            avahi_client_new(avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), OnClientState, nullptr, &error),
            avahi_client_free);
        if (!client) {
            LogMessage(LogError, "DNS-SD browsing not possible: %s", avahi_strerror(error));
            return {};
        }
        // Set before the browser is created, since OnBrowse uses it to start resolvers and to ask
        // for the error.
        state.client = client.get();
        AvahiServiceBrowser* browser =
            avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType, nullptr,
                                      AvahiLookupFlags(0), OnBrowse, &state);
        if (!browser) {
            LogMessage(LogError, "DNS-SD browsing for %s not possible: %s", kServiceType,
                       avahi_strerror(avahi_client_errno(client.get())));
            return {};
        }
        // Both conditions are needed: the count is also 0 before the first service is reported,
        // and "all for now" can arrive while resolvers are still open.
        while (!state.failed && !(state.allForNow && state.pendingResolvers == 0)) {
            if (state.allForNow && !graceSet) {
                // The grace period can only shorten the wait. With a timeout of 1000 ms, a report
                // after 200 ms moves the end to 500 ms, while one after 900 ms leaves it at 1000.
                deadline = std::min(deadline, clock::now() + std::chrono::milliseconds(kResolveGraceMs));
                graceSet = true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0)
                break;
            // Waits at most 20 ms at a time, or less when less is left, so the deadline is looked
            // at again even if no event comes. A result other than 0 means that the poll has ended
            // or failed, and what was found so far is returned.
            if (avahi_simple_poll_iterate(poll.get(), static_cast<int>(std::min<long>(left, kPollSliceMs))) != 0)
                break;
        }
        // Freeing the client frees the browser and the resolvers still open.
        return std::move(state.found);
    }
};

} // namespace

std::unique_ptr<NetworkServiceBrowser> MakeAvahiServiceBrowser() { return std::make_unique<AvahiBrowser>(); }
