// A session with one OPC UA server over one secure channel.  Requests may
// be made from any thread; one reader thread per connection completes them.
// Publish responses and the loss of the connection are reported through
// handlers that run on the reader thread and must not block.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ua/operation_limits.h"
#include "ua/secure_channel.h"
#include "ua/services.h"
#include "ua/status_codes.h"
#include "ua/user_identity.h"

namespace wt::ua {

struct ClientConfig {
    std::string endpointUrl;
    TransportLimits limits;
    uint32_t channelLifetimeMs = 600000;
    double sessionTimeoutMs = 60000;
    int requestTimeoutMs = 10000;
    // CloseSession and the deletions: what they remove dies with the session
    // or its lifetime anyway, so an unanswered one is given up soon.
    int cleanupTimeoutMs = 1000;
    // Each step of connecting: TCP, Hello, OpenSecureChannel, CreateSession, ActivateSession.
    int connectTimeoutMs = 5000;
    UserCredentials credentials;
    // Preferred message security; None (the default) uses SecurityPolicy
    // None, Sign and SignAndEncrypt ask for a Basic256Sha256 endpoint.
    MessageSecurityMode securityMode = MessageSecurityMode::None;
    std::string pkiFolder; // application certificate and trust list; empty: DefaultPkiFolder()
    // A server certificate that is neither trusted nor replaces a trusted one is trusted.
    bool trustOnFirstUse = false;
    std::string applicationUri = "urn:pontyx:opc-client";
};

template <class T> struct Result {
    StatusCode status = kBadCommunicationError;
    T value{};
    bool ok() const { return IsGood(status); }
};

class Client {
public:
    using PublishHandler = std::function<void(StatusCode serviceResult, PublishResult& result)>;
    using LostHandler = std::function<void(const std::string& reason)>;

    explicit Client(ClientConfig config);
    ~Client(); // drops the connection without closing the session
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Handlers are set before connect().
    void setHandlers(PublishHandler onPublish, LostHandler onLost);

    // Channel and session; empty on success, else the reason (logged by the caller).
    std::string connect();
    // Secure channel only (discovery services).
    std::string connectChannel();
    // CloseSession (deleting subscriptions), CloseSecureChannel, disconnect.
    void close();
    // Ends every request waiting for its reply at once, and fails any later
    // one at once, with BadRequestCancelledByClient; close() still closes
    // the session.  The connection stays up.
    void endRequests();
    bool isConnected() const { return connected_; }
    // Drops the connection at once; the lost handler runs on the reader,
    // with reason when one is given.  True for the first call only.
    // Also stops a connect() in progress on another thread, its endpoint
    // discovery included.
    bool abort(const std::string& reason = {});

    // With a limit set, a connection whose server has owed a Publish
    // response for longer than limitMs is dropped.  Checked while a request
    // waits for its reply and by checkPublishWatch(), whatever else is on its way.
    void setPublishWatch(int limitMs) { publishWatchMs_ = limitMs; }
    // True when this call dropped the connection.
    bool checkPublishWatch();

    // Renews the channel token at 75% of its lifetime; call periodically.
    void renewIfDue();
    std::chrono::steady_clock::time_point renewalDue() const;
    uint32_t tokenId() const { return tokenId_; }

    Result<std::vector<EndpointDescription>> getEndpoints();
    Result<std::vector<ApplicationDescription>> findServers();
    Result<std::vector<BrowseResult>> browse(const std::vector<NodeId>& nodes, uint32_t maxReferences);
    Result<std::vector<BrowseResult>> browseNext(const std::vector<std::string>& points, bool release);
    Result<std::vector<NodeId>> translateProperty(const std::vector<NodeId>& nodes, const std::string& name);
    Result<std::vector<DataValue>> read(const std::vector<ReadValueId>& nodes);
    // A request on its way, awaited once.
    struct Request;
    // Reads sent before their replies are awaited: the server answers one
    // while the next is on its way.
    Request sendRead(const std::vector<ReadValueId>& nodes);
    Result<std::vector<DataValue>> awaitRead(Request& request);
    Result<std::vector<StatusCode>> write(const std::vector<WriteValue>& nodes);
    Result<CreateSubscriptionResult> createSubscription(const SubscriptionParameters& p);
    Result<std::vector<StatusCode>> deleteSubscriptions(const std::vector<uint32_t>& ids);
    Result<std::vector<MonitoredItemResult>> createMonitoredItems(uint32_t subscriptionId,
                                                                 const std::vector<MonitoredItemRequest>& items);
    Result<std::vector<StatusCode>> deleteMonitoredItems(uint32_t subscriptionId, const std::vector<uint32_t>& ids);
    // Sends a Publish request; its response goes to the publish handler.
    bool publish(const std::vector<Acknowledgement>& acks, uint32_t timeoutHintMs);

    const std::vector<std::string>& namespaceUris() const { return namespaces_; }
    // Read once the session is up; none where the server tells none.
    const OperationLimits& operationLimits() const { return limits_; }

private:
    using Encoder = std::function<void(Writer&, const RequestHeader&)>;
    struct Pending;

public:
    struct Request {
        uint32_t id = 0;
        std::shared_ptr<Pending> pending; // null: not sent, status tells why
        StatusCode status = kBadCommunicationError;
        std::chrono::steady_clock::time_point deadline;
    };

private:
    struct Reply {
        StatusCode status = kBadCommunicationError;
        std::vector<uint8_t> body;
        size_t offset = 0; // after the response header
    };

    Request begin(MessageType type, const Encoder& encode, int timeoutMs);
    Reply finish(Request& request, uint32_t responseId);
    Reply roundTrip(MessageType type, const Encoder& encode, uint32_t responseId, int timeoutMs);
    bool sendRequest(MessageType type, const Encoder& encode, uint32_t requestId, uint32_t timeoutHint);
    static Reply Parse(std::vector<uint8_t>&& body, uint32_t responseId);
    template <class T, class Decode>
    Result<T> decodeReply(Reply&& rep, Decode&& decode);
    template <class T, class Decode>
    Result<T> invoke(const Encoder& encode, uint32_t responseId, Decode&& decode, int timeoutMs = 0);

    // Basic256Sha256: own certificate, and the server's from the endpoint
    // that GetEndpoints on an unsecured channel reports for the mode.
    std::string prepareSecurity();
    std::string pkiFolder() const;
    // Empty when the server certificate is valid and trusted, else the reason.
    std::string checkServerCertificate(const std::string& der, const std::string& serverUri) const;
    std::string openChannel(bool renew);
    std::string createSession();
    void readerLoop();
    void stopReader();

    ClientConfig config_;
    EndpointUrl endpoint_;
    std::unique_ptr<SecureChannel> channel_;
    PublishHandler onPublish_;
    PublishResult publishResult_; // reader thread
    LostHandler onLost_;

    std::thread reader_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> aborted_{false};
    std::atomic<bool> requestsEnded_{false};
    std::atomic<uint32_t> nextRequestId_{1};
    std::atomic<int> publishWatchMs_{0};
    std::atomic<int> publishesOwed_{0};
    std::atomic<int64_t> owedSinceMs_{0}; // last Publish answer, or the send that started the wait

    mutable std::mutex mutex_;
    std::condition_variable replied_;
    std::unordered_map<uint32_t, std::shared_ptr<Pending>> pending_;
    std::string abortReason_;
    Client* discovery_ = nullptr; // the GetEndpoints connection of prepareSecurity, reached by abort

    ChannelSecurity security_;
    NodeId authToken_;
    std::string serverNonce_;
    std::vector<std::string> namespaces_;
    OperationLimits limits_;
    std::chrono::steady_clock::time_point tokenCreated_;
    uint32_t tokenLifetimeMs_ = 0;
    std::atomic<uint32_t> tokenId_{0};
};

DateTime UtcNow();
// "BadUserAccessDenied (0x801F0000)"; the hex text alone for codes without a known name.
std::string StatusText(StatusCode s);

} // namespace wt::ua
