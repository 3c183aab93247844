/*
 * Turns received APDUs into service calls and sends back acknowledgements, errors and COV
 * notifications. onApdu sorts PDUs by type: confirmed requests reach execute, segmented ones after
 * being assembled, and replies to the device's own requests go to client_. execute runs the
 * handler, sends the reply, then commits the changes, in that order. Segmented transactions live
 * in two maps keyed by peer and invoke id, and their timers look the entry up again by key. out_,
 * reply_ and changes_ are scratch shared between requests, so the class relies on running in one
 * thread.
 */
#include "app/application_layer.h"

#include <algorithm>

#include "codec/bacnet_enums.h"
#include "services/discovery.h"
#include "services/service_table.h"

namespace stavik {

namespace {

// Services whose repetition would do something twice: their replies are kept.
bool ChangesState(uint8_t service) {
    // Any service other than these three reads counts as changing state, so a new read-only
    // service has to be added here or its replies are kept as well.
    return service != service::kReadProperty && service != service::kReadPropertyMultiple &&
           service != service::kAtomicReadFile;
}

const char* PduName(uint8_t type) {
    static const char* names[] = {"ConfirmedRequest", "UnconfirmedRequest", "SimpleAck", "ComplexAck",
                                  "SegmentAck",       "Error",              "Reject",    "Abort"};
    // The type comes from the upper four bits of an octet and can reach 15, past the end of the
    // table.
    return type < 8 ? names[type] : "?";
}

const char* ReplyName(ServiceReply::Kind kind) {
    switch (kind) {
    case ServiceReply::Kind::SimpleAck: return "SimpleAck";
    case ServiceReply::Kind::ComplexAck: return "ComplexAck";
    case ServiceReply::Kind::Error: return "Error";
    case ServiceReply::Kind::Reject: return "Reject";
    case ServiceReply::Kind::Abort: return "Abort";
    case ServiceReply::Kind::None: return "no reply";
    }
    return "?";
}

std::string ReplyDetail(const ServiceReply& r) {
    // Starts empty so that SimpleAck and None give an empty string. The other texts begin with a
    // space because the caller appends them directly to the reply name.
    char text[64] = "";
    if (r.kind == ServiceReply::Kind::Error)
        std::snprintf(text, sizeof text, " class %u code %u", r.errorClass, r.errorCode);
    else if (r.kind == ServiceReply::Kind::Reject || r.kind == ServiceReply::Kind::Abort)
        std::snprintf(text, sizeof text, " reason %u", r.reason);
    else if (r.kind == ServiceReply::Kind::ComplexAck)
        std::snprintf(text, sizeof text, " of %zu octets", r.data.size());
    return text;
}

} // namespace

// The loop, transport, database and log are held by reference and must outlive this object; the
// destructor still uses the loop to cancel timers.
ApplicationLayer::ApplicationLayer(IoLoop& loop, ApduTransport& transport, ObjectDatabase& db, StackLog& log)
    : loop_(loop), transport_(transport), db_(db), log_(log), client_(loop, transport) {}

ApplicationLayer::~ApplicationLayer() { stop(); }

// Call once before each stop: a second call would overwrite housekeeping_, and the first periodic
// timer could no longer be cancelled.
void ApplicationLayer::start() {
    housekeeping_ = loop_.runEvery(std::chrono::milliseconds(1000), [this] {
        const auto now = std::chrono::steady_clock::now();
        cov_.expire(now);
        duplicates_.prune(now);
    });
}

// Timer callbacks capture this, so they must be cancelled before the object goes away. The timer
// ids are stored in the map entries, which is why the loops run before the maps are cleared.
// Calling it again finds empty maps and zeroed ids.
void ApplicationLayer::stop() {
    loop_.cancel(housekeeping_);
    loop_.cancel(communicationTimer_);
    housekeeping_ = communicationTimer_ = 0;
    for (auto& [key, s] : sending_)
        loop_.cancel(s.timer);
    for (auto& [key, a] : assembling_)
        loop_.cancel(a.timer);
    sending_.clear();
    assembling_.clear();
    client_.cancelAll();
}

// The PDU type for the trace is the upper half of the first octet: 0x30 gives 3, ComplexAck. A
// failed send is logged and not reported to the caller, so transactions go on and depend on their
// timers.
void ApplicationLayer::send(const BacnetAddress& to, std::span<const uint8_t> apdu, bool expectingReply) {
    if (log_.enabled(Trace::Apdu))
        log_.writef(Trace::Apdu, "send %s to %s: %s", apdu.empty() ? "?" : PduName(apdu[0] >> 4),
                    FormatAddress(to).c_str(), HexBytes(apdu.data(), apdu.size()).c_str());
    if (!transport_.send(to, apdu, expectingReply))
        log_.writef(Trace::Errors, "send to %s failed", FormatAddress(to).c_str());
}

// Overwrites out_, so a reply being built there is lost. The abort carries the server flag, which
// is the default of apdu::Abort.
void ApplicationLayer::sendAbort(const BacnetAddress& to, uint8_t invokeId, uint8_t reason) {
    out_.clear();
    apdu::Abort(out_, invokeId, reason);
    send(to, out_, false);
}

template <class Table>
bool ApplicationLayer::refuseBeyondLimits(const Table& table, const BacnetAddress& peer, size_t devicePeak,
                                          size_t peerPeak, uint8_t invokeId, const char* what) {
    // Entries of this peer are counted only while the device limit leaves room. With a full table
    // held stays 0, so the log line does not blame the peer. The scan is short because it covers
    // fewer than devicePeak entries.
    size_t held = 0;
    if (table.size() < devicePeak)
        for (const auto& entry : table)
            held += entry.first.peer == peer;
    if (table.size() < devicePeak && held < peerPeak)
        return false;
    log_.writef(Trace::Errors, "%s %s refused: too many in progress%s", what, FormatAddress(peer).c_str(),
                held >= peerPeak ? " for this peer" : "");
    sendAbort(peer, invokeId, abort_reason::kOutOfResources);
    return true;
}

// The smallest of what the requester accepts, what the path carries and the device's own limit: a
// client asking for 1024 over a path of 480 gets 480.
size_t ApplicationLayer::maxApduTo(const BacnetAddress& to, uint16_t asked) const {
    return std::min<size_t>({asked, transport_.maxApdu(to), kMaxApduIp});
}

// The length check comes before decoding, so an oversized or cut frame never reaches a handler.
// The decoded header refers to its payload by span, not by copy, so the frame's bytes must stay in
// place until this returns.
void ApplicationLayer::onApdu(const BacnetAddress& source, std::span<const uint8_t> bytes, bool truncated) {
    if (truncated || bytes.size() > kMaxApduIp)
        return onTooLong(source, bytes);
    apdu::Header h;
    if (!apdu::Decode(bytes, h)) {
        log_.writef(Trace::Apdu, "dropped malformed APDU from %s: %s", FormatAddress(source).c_str(),
                    HexBytes(bytes.data(), bytes.size()).c_str());
        return;
    }
    if (log_.enabled(Trace::Apdu))
        log_.writef(Trace::Apdu, "recv %s %s invoke %u from %s", PduName(h.type),
                    h.type == pdu::kConfirmedRequest     ? ConfirmedServiceName(h.service)
                    : h.type == pdu::kUnconfirmedRequest ? UnconfirmedServiceName(h.service)
                                                         : "",
                    h.invokeId, FormatAddress(source).c_str());
    switch (h.type) {
    case pdu::kConfirmedRequest:
        if (source.isBroadcast())
            return; // a confirmed request needs a sender to answer
        return onConfirmed(source, h);
    case pdu::kUnconfirmedRequest: {
        // Only Disabled stops the handlers here. With InitiationDisabled they still run, and
        // sendUnconfirmed decides what may go out.
        if (communication_ == Communication::Disabled)
            return;
        if (UnconfirmedHandler handler = FindUnconfirmedService(h.service)) {
            ChangeSet changes;
            ServiceContext ctx{db_, changes, source, *this};
            handler(ctx, h.payload);
            commit(changes);
        }
        return;
    }
    case pdu::kSegmentAck:
        // sending_ holds replies to clients, so an ack that carries the server flag has no entry
        // to match there.
        if (!h.fromServer)
            onSegmentAck(source, h);
        return;
    case pdu::kAbort:
        // The flag tells the two directions apart: a peer can use the same invoke id for its
        // request to this device as this device uses for a request to that peer. Without the test,
        // an abort could end the wrong transaction.
        if (!h.fromServer) { // the client ends its transaction with us
            const TransactionKey key{source, h.invokeId};
            dropSending(key);
            dropAssembling(key);
            return;
        }
        client_.onReply(source, h);
        return;
    case pdu::kComplexAck:
        if (h.segmented) { // our own requests never ask for segmented replies
            out_.clear();
            // In this exchange the device is the client, hence the false for the server flag. The
            // header is still passed to client_ afterwards.
            apdu::Abort(out_, h.invokeId, abort_reason::kSegmentationNotSupported, false);
            send(source, out_, false);
        }
        client_.onReply(source, h);
        return;
    default:
        client_.onReply(source, h);
        return;
    }
}

// Larger than Max_APDU_Length_Accepted: nothing past the header is read.  A
// confirmed request is aborted (with the transaction it belongs to), anything
// else is dropped.
void ApplicationLayer::onTooLong(const BacnetAddress& source, std::span<const uint8_t> head) {
    // Three octets are the least that reach the invoke id, which is the third octet of a confirmed
    // request. Anything shorter cannot be answered and is dropped.
    const bool request = head.size() >= 3 && (head[0] >> 4) == pdu::kConfirmedRequest && !source.isBroadcast();
    if (!request || communication_ == Communication::Disabled) {
        log_.writef(Trace::Apdu, "dropped APDU from %s: longer than %u octets", FormatAddress(source).c_str(),
                    kMaxApduIp);
        return;
    }
    const uint8_t invokeId = head[2];
    log_.writef(Trace::Errors, "request invoke %u from %s aborted: longer than %u octets", invokeId,
                FormatAddress(source).c_str(), kMaxApduIp);
    dropAssembling({source, invokeId});
    sendAbort(source, invokeId, abort_reason::kBufferOverflow);
}

void ApplicationLayer::onConfirmed(const BacnetAddress& source, const apdu::Header& h) {
    if (!h.segmented)
        return execute(source, h, h.payload);
    // the first segment proposes the window; later ones' are not used
    if (h.sequenceNumber == 0 && (h.windowSize == 0 || h.windowSize > SegmentAssembler::kMaxProposedWindow)) {
        log_.writef(Trace::Errors, "segmented request invoke %u from %s aborted: window size %u", h.invokeId,
                    FormatAddress(source).c_str(), h.windowSize);
        // An assembly already running under this id ends too. Later segments with a nonzero number
        // then find no entry and are aborted as invalid in this state.
        dropAssembling({source, h.invokeId});
        return sendAbort(source, h.invokeId, abort_reason::kWindowSizeOutOfRange);
    }
    onSegmentOfRequest(source, h);
}

// Sequence number 0 opens an assembly only if the key has none. Otherwise it goes to the assembler
// like any other number, since it may be a repeated first segment, or segment 256 of a long
// request, whose 8-bit number is 0 again.
void ApplicationLayer::onSegmentOfRequest(const BacnetAddress& source, const apdu::Header& h) {
    const TransactionKey key{source, h.invokeId};
    auto it = assembling_.find(key);
    if (h.sequenceNumber == 0 && it == assembling_.end()) {
        if (refuseBeyondLimits(assembling_, source, kMaxAssemblies, kMaxAssembliesPerPeer, h.invokeId,
                               "segmented request from"))
            return;
        auto assembler = std::make_unique<SegmentAssembler>(h, kMaxRequestBytes);
        if (assembler->first() == SegmentAssembler::Step::Overflow)
            return sendAbort(source, h.invokeId, abort_reason::kBufferOverflow);
        // Read before the assembler is moved into the map, after which the local pointer is empty.
        // The entry must exist before armAssembling, which does nothing for an unknown key.
        const uint8_t window = assembler->window();
        assembling_[key].assembler = std::move(assembler);
        armAssembling(key);
        return sendSegmentAck(source, h.invokeId, 0, window, false);
    }
    if (it == assembling_.end())
        return sendAbort(source, h.invokeId, abort_reason::kInvalidApduInThisState);
    // Refers into the map entry and dangles once dropAssembling has run.
    SegmentAssembler& a = *it->second.assembler;
    switch (a.onSegment(h)) {
    case SegmentAssembler::Step::Continue: armAssembling(key); return;
    case SegmentAssembler::Step::Ack:
        armAssembling(key);
        return sendSegmentAck(source, h.invokeId, a.lastSequence(), a.window(), false);
    case SegmentAssembler::Step::Nak:
        armAssembling(key);
        return sendSegmentAck(source, h.invokeId, a.lastSequence(), a.window(), true);
    case SegmentAssembler::Step::Overflow:
        dropAssembling(key);
        return sendAbort(source, h.invokeId, abort_reason::kBufferOverflow);
    case SegmentAssembler::Step::Complete: {
        // The last segments are acknowledged before the request is executed, so the requester sees
        // this ack ahead of the reply.
        sendSegmentAck(source, h.invokeId, a.lastSequence(), a.window(), false);
        apdu::Header whole = a.header();
        // The data is copied out because the assembler that holds it is destroyed by the next
        // call. Dropping the entry first also frees the key and its place in the limits while the
        // handler runs.
        const std::vector<uint8_t> data(a.data().begin(), a.data().end());
        dropAssembling(key);
        // From here on the request looks as if it had arrived in one piece.
        whole.segmented = whole.moreFollows = false;
        return execute(source, whole, data);
    }
    }
}

// Runs one complete request, whether it came whole or was assembled. A handler is called at most
// once per call, and a reply found in the duplicate cache goes out again without calling it, so
// the change is neither made nor reported twice.
void ApplicationLayer::execute(const BacnetAddress& source, const apdu::Header& h, std::span<const uint8_t> data) {
    const ConfirmedService* service = FindConfirmedService(h.service);
    // While disabled, other requests get no answer at all, not even a reject for an unknown
    // service.
    if (communication_ == Communication::Disabled && !(service && service->servedWhenDisabled))
        return;
    const TransactionKey key{source, h.invokeId};
    const bool cacheable = ChangesState(h.service);
    uint64_t fingerprint = 0;
    if (cacheable || (!sending_.empty() && sending_.count(key))) {
        fingerprint = DuplicateCache::Fingerprint(data) * 31 + h.service;
        if (auto s = sending_.find(key); s != sending_.end()) {
            if (s->second.fingerprint == fingerprint)
                return; // a retry of a reply that is being sent in segments
            dropSending(key); // the client moved on to a new request
        }
        if (cacheable) {
            if (const auto* cached = duplicates_.find(key, fingerprint, std::chrono::steady_clock::now())) {
                log_.writef(Trace::Services, "duplicate request invoke %u from %s answered again", h.invokeId,
                            FormatAddress(source).c_str());
                return send(source, *cached, false);
            }
        }
    }
    ServiceReply& reply = reply_; // reused: its buffer keeps its capacity
    // SimpleAck is the starting value, so a handler that leaves the kind alone acknowledges the
    // request. The other fields are reset because reply_ still holds those of the request before.
    reply.kind = ServiceReply::Kind::SimpleAck;
    reply.data.clear();
    reply.ownErrorPayload = false;
    reply.errorClass = reply.errorCode = reply.reason = 0;
    if (!service) {
        reply.reject(reject_reason::kUnrecognizedService);
        log_.writef(Trace::Services, "%s from %s not supported: rejected", ConfirmedServiceName(h.service),
                    FormatAddress(source).c_str());
        return sendReply(source, h, reply, false, 0);
    }
    ChangeSet& changes = changes_;
    changes.clear();
    ServiceContext ctx{db_, changes, source, *this};
    const size_t maxApdu = maxApduTo(source, h.maxApdu);
    const size_t segments = h.maxSegments == 0 || h.maxSegments == 255 ? kMaxReplySegments : h.maxSegments;
    // A complex ack header takes 3 octets, or 5 when segmented. With a maximum APDU of 480, a
    // client taking 4 segments allows 4 * 475 = 1900 octets of service data, and one without
    // segmentation 477. The handler gets this limit and the abort reason that goes with exceeding
    // it.
    ctx.maxReplyBytes = h.segmentedResponseAccepted ? segments * (maxApdu - 5) : maxApdu - 3;
    ctx.tooLargeReason =
        h.segmentedResponseAccepted ? abort_reason::kBufferOverflow : abort_reason::kSegmentationNotSupported;
    service->handler(ctx, data, reply);
    if (log_.enabled(Trace::Services))
        log_.writef(Trace::Services, "%s invoke %u from %s: %s%s", ConfirmedServiceName(h.service), h.invokeId,
                    FormatAddress(source).c_str(), ReplyName(reply.kind), ReplyDetail(reply).c_str());
    // The reply goes first, so COV notifications and the change listener follow it. A restart
    // requested by the handler comes last, because it announces the device again and ends the
    // communication control.
    sendReply(source, h, reply, cacheable, fingerprint);
    commit(changes);
    runPendingRestart();
}

void ApplicationLayer::sendReply(const BacnetAddress& source, const apdu::Header& h, ServiceReply& reply,
                                 bool cacheable, uint64_t fingerprint) {
    out_.clear();
    switch (reply.kind) {
    case ServiceReply::Kind::None: return;
    case ServiceReply::Kind::SimpleAck: apdu::SimpleAck(out_, h.invokeId, h.service); break;
    case ServiceReply::Kind::Error:
        // The handler has already encoded its own error data, which replaces the usual class and
        // code after the header.
        if (reply.ownErrorPayload) {
            apdu::ErrorHeader(out_, h.invokeId, h.service);
            out_.insert(out_.end(), reply.data.begin(), reply.data.end());
        } else {
            apdu::Error(out_, h.invokeId, h.service, reply.errorClass, reply.errorCode);
        }
        break;
    case ServiceReply::Kind::Reject: apdu::Reject(out_, h.invokeId, reply.reason); break;
    case ServiceReply::Kind::Abort: apdu::Abort(out_, h.invokeId, reply.reason); break;
    case ServiceReply::Kind::ComplexAck: {
        const size_t maxApdu = maxApduTo(source, h.maxApdu);
        // With a maximum of 480, 477 octets of data still fit behind the 3-octet header, and 478
        // need segments.
        if (reply.data.size() + 3 > maxApdu) {
            if (!h.segmentedResponseAccepted) {
                apdu::Abort(out_, h.invokeId, abort_reason::kSegmentationNotSupported);
                break;
            }
            // Moves the data out of reply_, as the sender needs it long after the next request has
            // reused that object.
            return startSegmentedReply(source, h, std::move(reply.data), maxApdu, fingerprint);
        }
        apdu::ComplexAckHeader(out_, h.invokeId, h.service);
        out_.insert(out_.end(), reply.data.begin(), reply.data.end());
        break;
    }
    }
    send(source, out_, false);
    if (cacheable) {
        // Covers the time in which the client may still retry, taking this device's own settings
        // as the measure: 3000 ms with 3 retries keeps the reply for 12000 ms. The product is
        // formed in 64 bits.
        const auto keep = std::chrono::milliseconds(static_cast<int64_t>(db_.apduTimeoutMs()) * (db_.apduRetries() + 1));
        duplicates_.store({source, h.invokeId}, fingerprint, out_, std::chrono::steady_clock::now() + keep);
    }
}

void ApplicationLayer::startSegmentedReply(const BacnetAddress& source, const apdu::Header& h,
                                           std::vector<uint8_t> data, size_t maxApdu, uint64_t fingerprint) {
    // Each segment gives 5 octets to its header. At a maximum APDU of 480 that leaves 475, so 2000
    // octets take 5 segments, and a client that accepts 4 gets an abort instead.
    auto sender = std::make_unique<SegmentedSender>(h.invokeId, h.service, std::move(data), maxApdu - 5);
    const size_t limit = h.maxSegments == 0 || h.maxSegments == 255 ? kMaxReplySegments : h.maxSegments;
    if (sender->segmentCount() > limit)
        return sendAbort(source, h.invokeId, abort_reason::kBufferOverflow);
    const TransactionKey key{source, h.invokeId};
    // Replacing an entry under the same key adds nothing to the table, so the limits apply only to
    // a new one.
    if (!sending_.count(key) && refuseBeyondLimits(sending_, source, kMaxSegmentedReplies,
                                                   kMaxSegmentedRepliesPerPeer, h.invokeId, "segmented reply to"))
        return;
    Sending& s = sending_[key];
    s.sender = std::move(sender);
    s.fingerprint = fingerprint;
    s.sender->sendWindow([&](std::span<const uint8_t> segment) { send(source, segment, false); });
    armSending(key);
}

// An ack without a matching entry is ignored, as happens when it arrives after the reply has
// finished or been dropped. A duplicate ack restarts the timer but sends nothing, which keeps
// repeated acks from multiplying the traffic.
void ApplicationLayer::onSegmentAck(const BacnetAddress& source, const apdu::Header& h) {
    const TransactionKey key{source, h.invokeId};
    auto it = sending_.find(key);
    if (it == sending_.end())
        return;
    switch (it->second.sender->onSegmentAck(h.sequenceNumber, h.windowSize, h.negative)) {
    case SegmentedSender::AckResult::Duplicate: return armSending(key);
    case SegmentedSender::AckResult::Done: return dropSending(key);
    case SegmentedSender::AckResult::Stalled:
        log_.writef(Trace::Errors, "segmented reply to %s invoke %u aborted: no progress after %zu segments",
                    FormatAddress(source).c_str(), h.invokeId, it->second.sender->segmentsSent());
        // Destroys the sender, so the log line above has to read its count first. key is a local
        // copy and stays valid.
        dropSending(key);
        return sendAbort(source, h.invokeId, abort_reason::kOther);
    case SegmentedSender::AckResult::Advanced:
        it->second.sender->sendWindow([&](std::span<const uint8_t> segment) { send(source, segment, false); });
        armSending(key);
        return;
    }
}

void ApplicationLayer::armSending(const TransactionKey& key) {
    auto it = sending_.find(key);
    if (it == sending_.end())
        return;
    loop_.cancel(it->second.timer);
    // The callback keeps a copy of the key, not an iterator or reference, since the entry may be
    // gone or the map rehashed by then.
    it->second.timer = loop_.runAfter(std::chrono::milliseconds(db_.apduSegmentTimeoutMs()), [this, key] {
        auto s = sending_.find(key);
        if (s == sending_.end())
            return;
        // This timer has fired, so its id is cleared before armSending would cancel it.
        s->second.timer = 0;
        if (!s->second.sender->onTimeout(db_.apduRetries())) {
            log_.writef(Trace::Services, "segmented reply to %s invoke %u timed out", FormatAddress(key.peer).c_str(),
                        key.invokeId);
            sending_.erase(s);
            return;
        }
        // The sender allowed another try, so its window is sent again and a new wait begins. Once
        // it refuses, the entry is erased without telling the peer.
        s->second.sender->sendWindow([&](std::span<const uint8_t> segment) { send(key.peer, segment, false); });
        armSending(key);
    });
}

void ApplicationLayer::armAssembling(const TransactionKey& key) {
    auto it = assembling_.find(key);
    if (it == assembling_.end())
        return;
    loop_.cancel(it->second.timer);
    // the requester's segment timer with its retries, and some slack
    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(db_.apduSegmentTimeoutMs()) * 4);
    it->second.timer = loop_.runAfter(wait, [this, key] {
        auto a = assembling_.find(key);
        if (a != assembling_.end()) {
            a->second.timer = 0;
            assembling_.erase(a);
        }
    });
}

void ApplicationLayer::dropSending(const TransactionKey& key) {
    if (auto it = sending_.find(key); it != sending_.end()) {
        // The timer must go with the entry: its callback searches by key and would otherwise act
        // on a newer transaction that uses the same peer and invoke id.
        loop_.cancel(it->second.timer);
        sending_.erase(it);
    }
}

void ApplicationLayer::dropAssembling(const TransactionKey& key) {
    if (auto it = assembling_.find(key); it != assembling_.end()) {
        loop_.cancel(it->second.timer);
        assembling_.erase(it);
    }
}

void ApplicationLayer::sendSegmentAck(const BacnetAddress& to, uint8_t invokeId, uint8_t sequence, uint8_t window,
                                      bool negative) {
    std::vector<uint8_t> ack;
    apdu::SegmentAck(ack, invokeId, sequence, window, negative, true);
    send(to, ack, false);
}

void ApplicationLayer::sendUnconfirmed(const BacnetAddress& to, uint8_t service, std::span<const uint8_t> data) {
    // I-Am passes while initiation is disabled so that Who-Is can still be answered. Unrequested
    // announcements are held back in announce instead.
    if (communication_ == Communication::Disabled ||
        (communication_ == Communication::InitiationDisabled && service != service::kIAm))
        return;
    std::vector<uint8_t> apdu;
    apdu::UnconfirmedHeader(apdu, service);
    apdu.insert(apdu.end(), data.begin(), data.end());
    send(to, apdu, false);
}

bool ApplicationLayer::mayAnswer(Answer answer) {
    // Two separate limiters, so a flood of Who-Is answered by broadcast does not use up the
    // allowance for direct answers. A successful take spends part of that allowance, so ask only
    // when about to answer.
    RateLimiter& limiter = answer == Answer::Broadcast ? broadcastAnswers_ : directAnswers_;
    if (limiter.take(std::chrono::steady_clock::now()))
        return true;
    log_.writef(Trace::Services, "%s I-Am left out: too many Who-Is", answer == Answer::Broadcast ? "broadcast" : "direct");
    return false;
}

void ApplicationLayer::announce() {
    if (communication_ != Communication::Enabled)
        return;
    std::vector<uint8_t> data;
    EncodeIAm(db_, data);
    BacnetAddress everywhere;
    // Network number 0xFFFF is the BACnet global broadcast, reaching all networks.
    everywhere.net = 0xFFFF;
    sendUnconfirmed(everywhere, service::kIAm, data);
}

void ApplicationLayer::sendNotifications(std::vector<CovNotification>& notifications) {
    if (notifications.empty())
        return;
    // Read from the database on every batch, so changed timeout and retry properties take effect
    // without a restart.
    client_.setTiming(db_.apduTimeoutMs(), db_.apduRetries());
    for (auto& n : notifications) {
        if (log_.enabled(Trace::Cov))
            log_.writef(Trace::Cov, "%s COV notification to %s", n.confirmed ? "confirmed" : "unconfirmed",
                        FormatAddress(n.to).c_str());
        if (!n.confirmed) {
            sendUnconfirmed(n.to, service::kUnconfirmedCovNotification, n.data);
        } else if (communication_ == Communication::Enabled) {
            // Copied because the result arrives after this loop, when the notification may no
            // longer exist. A failure is only logged here.
            const BacnetAddress to = n.to;
            if (!client_.send(to, service::kConfirmedCovNotification, n.data, [this, to](ClientTransactions::Result r) {
                    if (r != ClientTransactions::Result::Ack)
                        log_.writef(Trace::Cov, "confirmed COV notification to %s failed (%d)",
                                    FormatAddress(to).c_str(), static_cast<int>(r));
                }))
                log_.writef(Trace::Errors, "confirmed COV notification to %s not sent", FormatAddress(to).c_str());
        }
    }
}

void ApplicationLayer::commit(ChangeSet& changes) {
    // A new subscription can be owed its first notification though nothing changed, so an empty
    // change set alone is no reason to leave.
    if (changes.empty() && !cov_.initialOwed())
        return;
    if (changes.objectsChanged || changes.revisionChanged || !changes.covObjects.empty() || !changes.properties.empty()) {
        // unique removes only neighbouring duplicates, hence the sort: 7, 3, 7 becomes 3, 7, and
        // object 7 is collected once however often it was written. The listener sees the reduced
        // list too.
        if (!std::is_sorted(changes.covObjects.begin(), changes.covObjects.end()))
            std::sort(changes.covObjects.begin(), changes.covObjects.end());
        changes.covObjects.erase(std::unique(changes.covObjects.begin(), changes.covObjects.end()),
                                 changes.covObjects.end());
    }
    std::vector<CovNotification> notifications;
    const auto now = std::chrono::steady_clock::now();
    if (cov_.size() > 0 && communication_ == Communication::Enabled) {
        for (uint32_t id : changes.covObjects)
            cov_.collect(db_, id, now, notifications);
        cov_.collectInitial(db_, now, notifications);
    }
    sendNotifications(notifications);
    // Comes after the notifications have been handed over, and is skipped when only first
    // notifications were owed.
    if (listener_ && !changes.empty())
        listener_(changes);
}

ChangeSet ApplicationLayer::takeChanges() {
    ChangeSet changes = std::move(kept_);
    changes.clear();
    changes.covWanted = cov_.size() > 0;
    return changes;
}

void ApplicationLayer::commitKept(ChangeSet&& changes) {
    commit(changes);
    changes.clear();
    kept_ = std::move(changes);
}

void ApplicationLayer::setCommunication(Communication state, uint32_t minutes) {
    // An earlier timer would otherwise end the new state too soon: disabled for 5 minutes and, 4
    // minutes later, for 10 more, the device would be enabled again after one. With 0 minutes no
    // timer is set and the state lasts until the next call.
    loop_.cancel(communicationTimer_);
    communicationTimer_ = 0;
    communication_ = state;
    log_.writef(Trace::Device, "communication %s for %u minutes",
                state == Communication::Enabled ? "enabled" : state == Communication::Disabled ? "disabled"
                                                                                             : "initiation disabled",
                minutes);
    if (state != Communication::Enabled && minutes > 0)
        communicationTimer_ = loop_.runAfter(std::chrono::minutes(minutes), [this] {
            communicationTimer_ = 0;
            communication_ = Communication::Enabled;
            log_.write(Trace::Device, "communication enabled again");
        });
}

// A cold or warm start from the network restarts the protocol side: the
// communication control ends and the device announces itself again.  The
// objects and the process stay as they are.
void ApplicationLayer::reinitialize(uint32_t state) {
    log_.writef(Trace::Device, "reinitialize state %u", state);
    // States 0 and 1 are the cold and warm start; any other value is only logged.
    if (state <= 1)
        restartPending_ = true; // carried out once the acknowledgement is sent
}

void ApplicationLayer::runPendingRestart() {
    if (!restartPending_)
        return;
    // Cleared first so that one request leads to one restart. Communication has to be enabled
    // before announce, which sends nothing in any other state.
    restartPending_ = false;
    setCommunication(Communication::Enabled, 0);
    announce();
}

} // namespace stavik
