/*
 * Runs an OPC UA client session over one SecureChannel: it opens the channel, creates and
 * activates a session, then exchanges service requests. A calling thread registers a Pending under
 * a request id, sends, and waits on replied_; the reader thread matches each incoming message to
 * its id and wakes the waiter, or runs the callback of a Publish itself. mutex_ guards the pending
 * table, the token times, the abort reason and the pointer to the discovery client. When the
 * channel ends, the reader fails what is still pending and reports the loss unless the client is
 * closing.
 */
#include "ua/client.h"

#include <cstdio>
#include <openssl/rand.h>

#include "platform/log.h"
#include "ua/application_certificate.h"
#include "ua/trust_list.h"

namespace wt::ua {

namespace {
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
// Caps the local wait only: with a timeout of 300000 ms the server still gets 300000 as its hint,
// but finish() gives up after 120000.
constexpr uint32_t kMaxReplyWaitMs = 120000;
constexpr char kRsaSha256Uri[] = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";

// How often a request's wait looks at the Publish watch.
constexpr std::chrono::milliseconds kWatchSlice{100};

// A view, not a copy. Passing a temporary, such as two strings joined, works only within the same
// full expression.
std::span<const uint8_t> BytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Uses the steady clock so that setting the system time cannot trip or delay the Publish watch.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// OPC UA time counts 100 ns ticks, ten per microsecond, so one second after the Unix epoch is
// 116444736010000000.
DateTime UtcNow() {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return kUnixEpochTicks + us * 10;
}

// One request awaiting its answer. If async is empty, a thread in finish() waits for done, and
// done with an empty body means the connection was lost. If async is set, the reader thread calls
// it and nobody waits.
struct Client::Pending {
    bool done = false;
    std::vector<uint8_t> body;
    std::function<void(std::vector<uint8_t>*)> async; // null body: failed
};

// config has been moved from by the time the channel is made, so the limits are taken from
// config_.
Client::Client(ClientConfig config)
    : config_(std::move(config)), channel_(std::make_unique<SecureChannel>(config_.limits)) {}

// The reader thread uses this object, so it must be stopped before the members go away. No
// CloseSession is sent here; close() does that.
Client::~Client() { stopReader(); }

// Set these before connecting, as the reader thread reads them without a lock. Without a loss
// handler, a lost connection is only logged.
void Client::setHandlers(PublishHandler onPublish, LostHandler onLost) {
    onPublish_ = std::move(onPublish);
    onLost_ = std::move(onLost);
}

// Brings up the connection and secure channel but no session, which is all the discovery client
// needs. Returns an empty string on success, otherwise the error text.
std::string Client::connectChannel() {
    auto url = ParseEndpointUrl(config_.endpointUrl);
    if (!url)
        return "bad endpoint URL " + config_.endpointUrl;
    endpoint_ = *url;
    if (config_.securityMode != MessageSecurityMode::None) {
        std::string err = prepareSecurity();
        if (!err.empty())
            return err;
    }
    if (!channel_->setSecurity(security_))
        return "server certificate has no usable RSA key";
    std::string err = channel_->connect(endpoint_, config_.endpointUrl, config_.connectTimeoutMs);
    // Tested before err, because abort() shuts the channel down and would otherwise show up as an
    // ordinary connection error.
    if (aborted_)
        return "connecting stopped";
    if (!err.empty())
        return err;
    closing_ = false;
    // Both flags are set before the thread starts: begin() refuses requests while connected_ is
    // false, and a reader that ended at once would have its false overwritten by a later true. The
    // reader must run before openChannel(), whose reply it delivers.
    connected_ = true;
    reader_ = std::thread([this] { readerLoop(); });
    err = openChannel(false);
    if (!err.empty())
        stopReader();
    return err;
}

// Only the channel and session steps can fail the connect. If the Read afterwards fails, the
// result is still success, with an empty namespace table.
std::string Client::connect() {
    std::string err = connectChannel();
    if (err.empty())
        err = createSession();
    if (!err.empty()) {
        stopReader();
        return err;
    }
    // The namespace table and the operation limits in one Read.
    std::vector<ReadValueId> nodes = {{NodeId::Numeric(0, kNamespaceArray), kAttrValue}};
    const std::vector<ReadValueId> limitNodes = OperationLimitNodes();
    nodes.insert(nodes.end(), limitNodes.begin(), limitNodes.end());
    auto server = read(nodes);
    // A result list of another length could not be matched to the nodes by position, so it counts
    // as a failed Read.
    if (!server.ok() || server.value.size() != nodes.size()) {
        // A server that takes fewer nodes per Read still gives its namespace table.
        nodes.resize(1);
        server = read(nodes);
        if (!server.ok() || server.value.size() != 1)
            return {};
    }
    const Variant& ns = server.value[0].value;
    if (ns.isArray && ns.type == BuiltinType::String) {
        for (const auto& e : ns.elements)
            namespaces_.push_back(std::get<std::string>(e));
    }
    // The first value is the namespace table, the rest are the limits in the order of
    // OperationLimitNodes(). After the one-node retry this range is empty.
    limits_ = DecodeOperationLimits({server.value.begin() + 1, server.value.end()});
    return {};
}

// A secured channel needs the server's certificate before its first message, so a second,
// unsecured Client fetches the endpoint list first. Its mode is None, so its connectChannel() does
// not come back here.
std::string Client::prepareSecurity() {
    std::string err;
    auto own = LoadOrCreateApplicationCertificate(pkiFolder(), config_.applicationUri, err);
    if (!own)
        return "application certificate: " + err;
    ClientConfig plain = config_;
    plain.securityMode = MessageSecurityMode::None;
    Client discovery(plain);
    discovery.setHandlers(nullptr, [](const std::string&) {}); // a loss fails GetEndpoints, reported by the caller
    {
        // abort() sets aborted_ before it takes this lock. So either the flag is seen here, or
        // abort() finds discovery_ set and stops the discovery client too.
        std::lock_guard lock(mutex_);
        if (aborted_)
            return "connecting stopped";
        discovery_ = &discovery;
    }
    err = discovery.connectChannel();
    auto endpoints = err.empty() ? discovery.getEndpoints() : Result<std::vector<EndpointDescription>>{};
    discovery.close();
    {
        // Cleared under the lock before discovery is destroyed, since abort() calls through the
        // pointer while holding the same lock.
        std::lock_guard lock(mutex_);
        discovery_ = nullptr;
    }
    if (aborted_)
        return "connecting stopped";
    if (!err.empty())
        return err;
    if (!endpoints.ok())
        return "GetEndpoints failed, status " + StatusText(endpoints.status);
    for (const auto& e : endpoints.value) {
        if (e.securityPolicyUri == kPolicyBasic256Sha256 &&
            e.securityMode == static_cast<int32_t>(config_.securityMode) && !e.serverCertificate.empty()) {
            // The first endpoint that matches policy and mode decides: if its certificate is
            // refused, the connect fails and later endpoints are not tried.
            std::string problem = checkServerCertificate(e.serverCertificate, e.server.applicationUri);
            if (!problem.empty())
                return problem;
            security_ = {config_.securityMode, own->der, own->privateKey, e.serverCertificate};
            return {};
        }
    }
    return "server has no Basic256Sha256 endpoint with the security mode asked for";
}

std::string Client::pkiFolder() const {
    return config_.pkiFolder.empty() ? DefaultPkiFolder() : config_.pkiFolder;
}

std::string Client::checkServerCertificate(const std::string& der, const std::string& serverUri) const {
    // The trust check runs only for a certificate that has no problem of its own.
    std::string problem = ServerCertificateProblem(BytesOf(der));
    if (problem.empty())
        problem = CheckServerTrust({pkiFolder(), serverUri, config_.endpointUrl, config_.trustOnFirstUse}, der);
    return problem;
}

// Serves both the first opening and renewals; they differ in the renew flag and in the timeout
// used. The reader thread must be running, because the reply arrives through roundTrip().
std::string Client::openChannel(bool renew) {
    OpenSecureChannelRequest req;
    req.renew = renew;
    req.requestedLifetime = config_.channelLifetimeMs;
    bool secured = security_.mode != MessageSecurityMode::None;
    if (secured) {
        std::vector<uint8_t> nonce = RandomBytes(kSecureNonceSize);
        if (nonce.empty())
            return "no random bytes for the channel nonce";
        req.securityMode = static_cast<int32_t>(security_.mode);
        req.clientNonce.assign(nonce.begin(), nonce.end());
    }
    Reply rep = roundTrip(
        MessageType::Open, [&](Writer& w, const RequestHeader& h) { Encode(w, h, req); }, kOpenSecureChannelResponse,
        renew ? config_.requestTimeoutMs : config_.connectTimeoutMs);
    if (!IsGood(rep.status))
        return "OpenSecureChannel failed, status " + StatusText(rep.status);
    try {
        Reader r(rep.body);
        r.skip(rep.offset);
        ChannelSecurityToken t = DecodeOpenSecureChannelResponse(r);
        // A zero lifetime would make renewalDue() equal the creation time, so every call of
        // renewIfDue() would renew.
        if (t.revisedLifetime == 0)
            t.revisedLifetime = config_.channelLifetimeMs;
        if (secured && t.serverNonce.size() != kSecureNonceSize)
            return "OpenSecureChannel response has a server nonce of the wrong length";
        channel_->setToken(t.channelId, t.tokenId, BytesOf(req.clientNonce), BytesOf(t.serverNonce));
        // renewalDue() reads these fields under the same lock. The lifetime is counted from the
        // arrival of the response.
        std::lock_guard lock(mutex_);
        tokenCreated_ = std::chrono::steady_clock::now();
        tokenLifetimeMs_ = t.revisedLifetime;
        tokenId_ = t.tokenId;
    } catch (const DecodeError& e) {
        return std::string("bad OpenSecureChannel response: ") + e.what();
    }
    return {};
}

// Creates the session, checks the server's proof of its key, picks the endpoint that lists the
// token policies, then activates with the user's identity. Returns an empty string on success,
// otherwise the error text.
std::string Client::createSession() {
    CreateSessionRequest req;
    req.client.applicationUri = "urn:pontyx:opc-client";
    req.client.productUri = "urn:pontyx";
    req.client.applicationName = {"en", "pontyx OPC client"};
    req.endpointUrl = config_.endpointUrl;
    req.sessionName = "pontyx";
    req.clientNonce = std::string(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(req.clientNonce.data()), 32);
    req.requestedSessionTimeout = config_.sessionTimeoutMs;
    req.maxResponseMessageSize = config_.limits.maxMessageSize;
    bool secured = security_.mode != MessageSecurityMode::None;
    if (secured)
        req.clientCertificate = security_.localCertificate;
    auto session = invoke<CreateSessionResponse>(
        [&](Writer& w, const RequestHeader& h) { Encode(w, h, req); }, kCreateSessionResponse,
        DecodeCreateSessionResponse, config_.connectTimeoutMs);
    if (!session.ok())
        return "CreateSession failed, status " + StatusText(session.status);
    // From here on sendRequest() puts this token in the request headers, which ActivateSession
    // needs. It also tells close() that there is a session to end.
    authToken_ = session.value.authenticationToken;
    SignatureData clientSignature;
    if (secured) {
        // The server proves it holds the key of the certificate the channel uses.
        const std::string& serverCert = session.value.serverCertificate;
        if (serverCert != security_.serverCertificate)
            return "CreateSession: server certificate differs from the endpoint's";
        RsaKey serverKey = RsaKey::FromCertificate(BytesOf(serverCert));
        // The server must have signed our certificate followed by the nonce sent in this request,
        // so a signature from another session does not fit.
        if (session.value.serverSignatureAlgorithm != kRsaSha256Uri ||
            !RsaSha256Verify(serverKey, BytesOf(req.clientCertificate + req.clientNonce),
                             BytesOf(session.value.serverSignature)))
            return "CreateSession: server signature invalid";
        // Our side of the proof: the server's certificate followed by its nonce, signed with the
        // local key.
        auto signature = RsaSha256Sign(security_.localKey, BytesOf(serverCert + session.value.serverNonce));
        if (!signature)
            return "ActivateSession: signing failed";
        clientSignature = {kRsaSha256Uri, std::string(signature->begin(), signature->end())};
    }

    // The endpoint this channel uses tells the token policies.
    const EndpointDescription* endpoint = nullptr;
    // Declared out here because endpoint may point into it after the block that fills it.
    Result<std::vector<EndpointDescription>> fetched;
    // Takes the first entry with the channel's policy and mode, and replaces it only by one with
    // exactly the configured URL. Of two matches with other URLs the first stays; if the second
    // has our URL, it wins.
    auto pick = [&](const std::vector<EndpointDescription>& list) {
        for (const auto& e : list)
            if (e.securityPolicyUri == channel_->policyUri() &&
                e.securityMode == static_cast<int32_t>(security_.mode) &&
                (!endpoint || e.endpointUrl == config_.endpointUrl))
                endpoint = &e;
    };
    pick(session.value.serverEndpoints);
    if (!endpoint) {
        // Asked only when the CreateSession response lists no fitting endpoint. If this call
        // brings none either, the check below ends the connect.
        fetched = getEndpoints();
        pick(fetched.value);
    }
    if (!endpoint)
        return std::string("server has no endpoint with security policy ") + channel_->policyUri();
    EndpointDescription ep = *endpoint;
    if (ep.serverCertificate.empty())
        ep.serverCertificate = session.value.serverCertificate;
    std::string err;
    bool inClear = false;
    // A password is encrypted only with a certificate the trust list accepts.
    auto trusted = [&](const std::string& der) {
        if (der == security_.serverCertificate)
            return std::string(); // checked with the channel
        return checkServerCertificate(der, ep.server.applicationUri);
    };
    auto token = MakeIdentityToken(ep, config_.credentials, session.value.serverNonce, err, &inClear, trusted);
    if (!token)
        return err;
    if (inClear)
        LogMessage(LogWarning, "OPC UA %s: the password of user %s is sent unencrypted, as allowed for this server",
                   config_.endpointUrl.c_str(), config_.credentials.userName.c_str());
    auto activated = invoke<std::string>(
        [&](Writer& w, const RequestHeader& h) { EncodeActivateSession(w, h, *token, clientSignature); },
        kActivateSessionResponse, DecodeActivateSessionResponse, config_.connectTimeoutMs);
    // The token can hold the password, so its bytes are overwritten before the status is looked
    // at, on failure as well as success.
    std::fill(token->body.begin(), token->body.end(), '\0');
    if (!activated.ok())
        return "ActivateSession failed, status " + StatusText(activated.status);
    serverNonce_ = activated.value;
    return {};
}

// The order matters: CloseSession needs a working channel and reader, closing_ must be set before
// the connection ends so that the end is not reported as a loss, and the reader is stopped last.
void Client::close() {
    // After endRequests() begin() would refuse the CloseSession below.
    requestsEnded_ = false;
    // Without a session, as in the discovery client, only the channel is closed.
    if (connected_ && !authToken_.isNull()) {
        invoke<bool>(
            [](Writer& w, const RequestHeader& h) { EncodeCloseSession(w, h, true); }, kCloseSessionResponse,
            [](Reader&) { return true; }, config_.cleanupTimeoutMs);
    }
    closing_ = true;
    if (connected_ && channel_) {
        // No Pending is registered, because the server does not answer a CloseSecureChannel.
        uint32_t id = nextRequestId_++;
        sendRequest(
            MessageType::Close, [](Writer& w, const RequestHeader& h) { EncodeCloseSecureChannel(w, h); }, id, 0);
    }
    stopReader();
}

// Breaks the connection from any thread without waiting for the reader to finish. Only the first
// call acts and returns true; later reasons are ignored.
bool Client::abort(const std::string& reason) {
    if (aborted_.exchange(true))
        return false;
    {
        // The reason is stored before the shutdown below, so the reader finds it when its loop
        // ends.
        std::lock_guard lock(mutex_);
        if (!reason.empty())
            abortReason_ = reason;
        if (discovery_)
            discovery_->abort();
    }
    channel_->shutdown();
    return true;
}

// Makes waiting requests return as cancelled and new ones fail at once, until close() lifts it.
// publish() does not look at this flag.
void Client::endRequests() {
    {
        // Setting the flag under the lock keeps a waiter from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard lock(mutex_);
        requestsEnded_ = true;
    }
    replied_.notify_all();
}

// Aborts when Publish requests are outstanding and none has been answered for longer than the
// limit: at 5000 ms, a silence of 5000 passes and 5001 aborts. A limit of zero or less turns the
// watch off.
bool Client::checkPublishWatch() {
    const int limit = publishWatchMs_;
    if (limit <= 0 || publishesOwed_ <= 0 || !connected_)
        return false;
    const int64_t silent = SteadyMs() - owedSinceMs_;
    if (silent <= limit)
        return false;
    return abort("no answer from the server for " + std::to_string(silent) + " ms");
}

// Can be called repeatedly. The shutdown makes receive() fail, which ends the reader's loop and
// lets the join return.
void Client::stopReader() {
    closing_ = true;
    if (channel_)
        channel_->shutdown();
    // A handler running on the reader thread may end up here, and a thread cannot join itself.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id())
        reader_.join();
    connected_ = false;
}

// Due at three quarters of the lifetime, leaving the last quarter for the exchange: a token of
// 3600000 ms is renewed after 2700000.
std::chrono::steady_clock::time_point Client::renewalDue() const {
    std::lock_guard lock(mutex_);
    return tokenCreated_ + std::chrono::milliseconds(tokenLifetimeMs_ * 3 / 4);
}

// Has to be called regularly, as nothing here schedules it. It blocks for a round trip and must
// not run on the reader thread, which delivers the reply.
void Client::renewIfDue() {
    if (!connected_ || requestsEnded_ || std::chrono::steady_clock::now() < renewalDue())
        return;
    std::string err = openChannel(true);
    if (!err.empty()) {
        LogMessage(LogError, "OPC UA %s: channel renewal failed: %s", config_.endpointUrl.c_str(), err.c_str());
        channel_->shutdown(); // the reader reports the loss
    }
}

bool Client::sendRequest(MessageType type, const Encoder& encode, uint32_t requestId, uint32_t timeoutHint) {
    RequestHeader h;
    h.authenticationToken = authToken_;
    h.timestamp = UtcNow();
    h.requestHandle = requestId;
    h.timeoutHint = timeoutHint;
    std::vector<uint8_t> body;
    body.reserve(256);
    Writer w(body);
    encode(w, h);
    return channel_->send(type, requestId, body);
}

// Splits a reply into status, body and the offset where the service's own fields begin. The offset
// is an index, so it stays valid when the body is moved.
Client::Reply Client::Parse(std::vector<uint8_t>&& body, uint32_t responseId) {
    Reply rep;
    try {
        Reader r(body);
        NodeId type = DecodeNodeId(r);
        ResponseHeader h = DecodeResponseHeader(r);
        rep.status = h.serviceResult;
        // A fault has no service fields to decode, so one that claims a good status is turned into
        // an error.
        if (type == NodeId::Numeric(0, kServiceFault)) {
            if (IsGood(rep.status))
                rep.status = kBadUnknownResponse;
        } else if (type != NodeId::Numeric(0, responseId)) {
            rep.status = kBadUnknownResponse;
        }
        rep.offset = r.position();
    } catch (const DecodeError&) {
        rep.status = kBadDecodingError;
    }
    rep.body = std::move(body);
    return rep;
}

// Registers and sends a request without waiting. On failure the Request has no pending entry, and
// finish() just passes its status on.
Client::Request Client::begin(MessageType type, const Encoder& encode, int timeoutMs) {
    Request req;
    if (!connected_)
        return req;
    if (requestsEnded_) {
        req.status = kBadRequestCancelledByClient;
        return req;
    }
    if (timeoutMs <= 0)
        timeoutMs = config_.requestTimeoutMs;
    req.id = nextRequestId_++;
    auto pending = std::make_shared<Pending>();
    {
        // Registered before sending, since the reply can arrive before sendRequest() returns and
        // the reader drops ids it does not know.
        std::lock_guard lock(mutex_);
        pending_[req.id] = pending;
    }
    if (!sendRequest(type, encode, req.id, static_cast<uint32_t>(timeoutMs))) {
        std::lock_guard lock(mutex_);
        pending_.erase(req.id);
        return req; // BadCommunicationError, logged by the caller
    }
    req.pending = std::move(pending);
    req.deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, kMaxReplyWaitMs));
    return req;
}

// Waits for the reply to a begun request. Must not run on the reader thread, which would then wait
// for itself. It takes the pending entry out of req, so a second call returns only the stored
// status.
Client::Reply Client::finish(Request& req, uint32_t responseId) {
    Reply rep;
    rep.status = req.status;
    std::shared_ptr<Pending> pending = std::move(req.pending);
    if (!pending)
        return rep;
    std::unique_lock lock(mutex_);
    bool done = false;
    // A silent server is noticed by the Publish watch, not after this request's timeout.
    while (!done && std::chrono::steady_clock::now() < req.deadline) {
        const auto slice = publishWatchMs_ > 0
                               ? std::min(req.deadline, std::chrono::steady_clock::now() + kWatchSlice)
                               : req.deadline;
        // True when the reply is in or requests were ended; pending->done tells the two apart
        // after the loop.
        done = replied_.wait_until(lock, slice, [&] { return pending->done || requestsEnded_; });
        if (!done && publishWatchMs_ > 0) {
            // checkPublishWatch() may call abort(), which locks mutex_ itself.
            lock.unlock();
            checkPublishWatch();
            lock.lock();
        }
    }
    // A reply that comes after this finds no entry and is dropped by the reader.
    pending_.erase(req.id);
    if (!pending->done) {
        rep.status = done ? kBadRequestCancelledByClient : kBadTimeout;
        return rep;
    }
    if (pending->body.empty())
        return {}; // connection lost
    // Once done is set the reader no longer touches this body, so parsing needs no lock.
    lock.unlock();
    return Parse(std::move(pending->body), responseId);
}

Client::Reply Client::roundTrip(MessageType type, const Encoder& encode, uint32_t responseId, int timeoutMs) {
    Request req = begin(type, encode, timeoutMs);
    return finish(req, responseId);
}

template <class T, class Decode>
Result<T> Client::decodeReply(Reply&& rep, Decode&& decode) {
    Result<T> res;
    res.status = rep.status;
    if (!IsGood(rep.status))
        return res;
    // Decoding resumes at the offset Parse() recorded. A malformed body becomes a status, so
    // DecodeError does not reach the callers of the services.
    try {
        Reader r(rep.body);
        r.skip(rep.offset);
        res.value = decode(r);
    } catch (const DecodeError& e) {
        LogMessage(LogError, "OPC UA %s: bad response: %s", config_.endpointUrl.c_str(), e.what());
        res.status = kBadDecodingError;
    }
    return res;
}

template <class T, class Decode>
Result<T> Client::invoke(const Encoder& encode, uint32_t responseId, Decode&& decode, int timeoutMs) {
    return decodeReply<T>(roundTrip(MessageType::Message, encode, responseId, timeoutMs), decode);
}

// Sends a Publish and returns at once; the answer or the loss of the connection reaches onPublish_
// on the reader thread. False means the request was not sent.
bool Client::publish(const std::vector<Acknowledgement>& acks, uint32_t timeoutHintMs) {
    if (!connected_)
        return false;
    uint32_t id = nextRequestId_++;
    auto pending = std::make_shared<Pending>();
    pending->async = [this](std::vector<uint8_t>* body) {
        // reader thread only; the handler may swap the result's buffers
        if (body) {
            owedSinceMs_ = SteadyMs();
            publishesOwed_--;
        }
        PublishResult& result = publishResult_;
        result.clear();
        if (!body) {
            if (onPublish_)
                onPublish_(kBadCommunicationError, result);
            return;
        }
        Reply rep = Parse(std::move(*body), kPublishResponse);
        if (IsGood(rep.status)) {
            try {
                Reader r(rep.body);
                r.skip(rep.offset);
                DecodeInto(r, result);
            } catch (const DecodeError& e) {
                LogMessage(LogError, "OPC UA %s: bad Publish response: %s", config_.endpointUrl.c_str(), e.what());
                rep.status = kBadDecodingError;
                result.clear();
            }
        }
        if (onPublish_)
            onPublish_(rep.status, result);
        *body = std::move(rep.body); // its capacity serves the next message
    };
    {
        std::lock_guard lock(mutex_);
        pending_[id] = pending;
    }
    // Counted before sending, so the reader's decrement cannot come first. The clock starts only
    // when nothing was owed: a second Publish sent 3 s after the first does not hide those 3 s of
    // silence.
    if (publishesOwed_.fetch_add(1) == 0)
        owedSinceMs_ = SteadyMs();
    if (!sendRequest(
            MessageType::Message, [&](Writer& w, const RequestHeader& h) { EncodePublish(w, h, acks); }, id,
            timeoutHintMs)) {
        std::lock_guard lock(mutex_);
        // If the reader has already taken the entry for an answer, its callback has done the
        // decrement.
        if (pending_.erase(id))
            publishesOwed_--;
        return false;
    }
    return true;
}

// Runs on the reader thread until receive() fails, then releases the waiting threads, fails the
// outstanding Publish requests and reports the loss, in that order.
void Client::readerLoop() {
    std::string reason;
    InboundMessage msg;
    while (channel_->receive(msg, reason)) {
        std::shared_ptr<Pending> p;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(msg.requestId);
            if (it == pending_.end())
                continue; // timed out meanwhile
            // The shared pointer keeps the entry alive if finish() erases it from the table
            // meanwhile.
            p = it->second;
            if (p->async) {
                pending_.erase(it);
            } else {
                p->body = std::move(msg.body);
                if (p->body.empty())
                    p->body.push_back(0); // an empty body would read as lost
                p->done = true;
            }
        }
        // Called without the lock, because the handler may send the next Publish, which locks
        // mutex_.
        if (p->async)
            p->async(&msg.body);
        else
            replied_.notify_all();
        msg.body.clear();
    }
    // Cleared before the handlers run below, so a handler that calls publish() again gets false.
    connected_ = false;
    std::vector<std::shared_ptr<Pending>> failed;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, p] : pending_) {
            // Collected here and called after the unlock, for the same reason as in the loop.
            if (p->async)
                failed.push_back(p);
            else
                p->done = true;
        }
        pending_.clear();
    }
    replied_.notify_all();
    for (auto& p : failed)
        p->async(nullptr);
    {
        // A reason given to abort() replaces the channel's own, which would only describe the
        // shutdown.
        std::lock_guard lock(mutex_);
        if (!abortReason_.empty())
            reason = abortReason_;
    }
    // closing_ marks an end asked for through close() or stopReader(), which is not a loss.
    if (!closing_) {
        if (onLost_)
            onLost_(reason); // the owner logs the loss
        else
            LogMessage(LogError, "OPC UA %s: connection lost: %s", config_.endpointUrl.c_str(), reason.c_str());
    }
}

// ---- services ----

Result<std::vector<EndpointDescription>> Client::getEndpoints() {
    return invoke<std::vector<EndpointDescription>>(
        [&](Writer& w, const RequestHeader& h) { EncodeGetEndpoints(w, h, config_.endpointUrl); },
        kGetEndpointsResponse, DecodeGetEndpointsResponse);
}

Result<std::vector<ApplicationDescription>> Client::findServers() {
    return invoke<std::vector<ApplicationDescription>>(
        [&](Writer& w, const RequestHeader& h) { EncodeFindServers(w, h, config_.endpointUrl); },
        kFindServersResponse, DecodeFindServersResponse);
}

Result<std::vector<BrowseResult>> Client::browse(const std::vector<NodeId>& nodes, uint32_t maxReferences) {
    return invoke<std::vector<BrowseResult>>(
        [&](Writer& w, const RequestHeader& h) { EncodeBrowse(w, h, nodes, maxReferences); }, kBrowseResponse,
        DecodeBrowseResponse);
}

// With release set the server frees the continuation points instead of returning more references.
// Both browse responses have the same layout, so they share a decoder.
Result<std::vector<BrowseResult>> Client::browseNext(const std::vector<std::string>& points, bool release) {
    return invoke<std::vector<BrowseResult>>(
        [&](Writer& w, const RequestHeader& h) { EncodeBrowseNext(w, h, points, release); }, kBrowseNextResponse,
        DecodeBrowseResponse);
}

Result<std::vector<NodeId>> Client::translateProperty(const std::vector<NodeId>& nodes, const std::string& name) {
    return invoke<std::vector<NodeId>>(
        [&](Writer& w, const RequestHeader& h) { EncodeTranslatePropertyPaths(w, h, nodes, name); },
        kTranslateBrowsePathsResponse, DecodeTranslateBrowsePathsResponse);
}

Result<std::vector<DataValue>> Client::read(const std::vector<ReadValueId>& nodes) {
    return invoke<std::vector<DataValue>>([&](Writer& w, const RequestHeader& h) { EncodeRead(w, h, nodes); },
                                          kReadResponse, DecodeReadResponse);
}

// Lets several Reads be under way at once. The nodes are encoded before this returns, and the 0
// selects the configured request timeout.
Client::Request Client::sendRead(const std::vector<ReadValueId>& nodes) {
    return begin(
        MessageType::Message, [&](Writer& w, const RequestHeader& h) { EncodeRead(w, h, nodes); }, 0);
}

// The deadline runs from sendRead(), not from this call. Use it once for each request, as finish()
// is what removes an entry that gets no reply.
Result<std::vector<DataValue>> Client::awaitRead(Request& request) {
    return decodeReply<std::vector<DataValue>>(finish(request, kReadResponse), DecodeReadResponse);
}

// A good result status only means the service ran; each node's outcome is in its own StatusCode.
Result<std::vector<StatusCode>> Client::write(const std::vector<WriteValue>& nodes) {
    return invoke<std::vector<StatusCode>>([&](Writer& w, const RequestHeader& h) { EncodeWrite(w, h, nodes); },
                                           kWriteResponse, DecodeStatusResults);
}

Result<CreateSubscriptionResult> Client::createSubscription(const SubscriptionParameters& p) {
    return invoke<CreateSubscriptionResult>([&](Writer& w, const RequestHeader& h) { Encode(w, h, p); },
                                            kCreateSubscriptionResponse, DecodeCreateSubscriptionResponse);
}

// Uses the cleanup timeout, as close() does for CloseSession, rather than the normal request
// timeout.
Result<std::vector<StatusCode>> Client::deleteSubscriptions(const std::vector<uint32_t>& ids) {
    return invoke<std::vector<StatusCode>>(
        [&](Writer& w, const RequestHeader& h) { EncodeDeleteSubscriptions(w, h, ids); }, kDeleteSubscriptionsResponse,
        DecodeStatusResults, config_.cleanupTimeoutMs);
}

Result<std::vector<MonitoredItemResult>> Client::createMonitoredItems(uint32_t subscriptionId,
                                                                     const std::vector<MonitoredItemRequest>& items) {
    return invoke<std::vector<MonitoredItemResult>>(
        [&](Writer& w, const RequestHeader& h) { EncodeCreateMonitoredItems(w, h, subscriptionId, items); },
        kCreateMonitoredItemsResponse, DecodeCreateMonitoredItemsResponse);
}

Result<std::vector<StatusCode>> Client::deleteMonitoredItems(uint32_t subscriptionId,
                                                            const std::vector<uint32_t>& ids) {
    return invoke<std::vector<StatusCode>>(
        [&](Writer& w, const RequestHeader& h) { EncodeDeleteMonitoredItems(w, h, subscriptionId, ids); },
        kDeleteMonitoredItemsResponse, DecodeStatusResults, config_.cleanupTimeoutMs);
}

} // namespace wt::ua
