// Headers, secure channel, discovery and session services.
#include "ua/services.h"

namespace wt::ua {

namespace {
void EncodeId(Writer& w, uint32_t id) { Encode(w, NodeId::Numeric(0, id)); }

// A null type id and encoding byte 0 are the complete object; no length follows.
void EncodeNullExtensionObject(Writer& w) {
    EncodeId(w, 0);
    w.u8(0);
}

void Encode(Writer& w, const ApplicationDescription& a) {
    w.string(a.applicationUri);
    w.string(a.productUri);
    // The Encode of this unnamed namespace hides the outer ones from plain lookup, hence the full
    // name.
    wt::ua::Encode(w, a.applicationName);
    w.i32(a.applicationType);
    w.nullString(); // gateway server uri
    w.nullString(); // discovery profile uri
    w.array(a.discoveryUrls, [](Writer& ww, const std::string& s) { ww.string(s); });
}

ApplicationDescription DecodeApplicationDescription(Reader& r) {
    ApplicationDescription a;
    a.applicationUri = r.string();
    a.productUri = r.string();
    a.applicationName = DecodeLocalizedText(r);
    a.applicationType = r.i32();
    // The two URIs that Encode above writes as null. Their values are dropped, but they must be
    // read to reach the discovery URLs.
    r.string();
    r.string();
    a.discoveryUrls = DecodeStringArray(r);
    return a;
}

UserTokenPolicy DecodeUserTokenPolicy(Reader& r) {
    UserTokenPolicy p;
    p.policyId = r.string();
    p.tokenType = r.i32();
    r.string(); // issued token type
    r.string(); // issuer endpoint url
    p.securityPolicyUri = r.string();
    return p;
}

EndpointDescription DecodeEndpointDescription(Reader& r) {
    EndpointDescription e;
    e.endpointUrl = r.string();
    e.server = DecodeApplicationDescription(r);
    e.serverCertificate = r.string();
    e.securityMode = r.i32();
    e.securityPolicyUri = r.string();
    // 20 is the least a policy takes: four strings with 4 length bytes each and the 4-byte token
    // type.
    e.userIdentityTokens = DecodeArray(r, DecodeUserTokenPolicy, 20);
    r.string(); // transport profile
    r.u8();     // security level
    return e;
}

void EncodeNullSignature(Writer& w) {
    w.nullString();
    w.nullString();
}
} // namespace

// A request body begins with the NodeId of its encoding, by which the server tells what follows,
// so this call must come before the fields.
void EncodeRequestStart(Writer& w, uint32_t encodingId, const RequestHeader& h) {
    EncodeId(w, encodingId);
    Encode(w, h);
}

void Encode(Writer& w, const RequestHeader& h) {
    Encode(w, h.authenticationToken);
    w.i64(h.timestamp);
    w.u32(h.requestHandle);
    w.u32(0); // return diagnostics
    w.nullString(); // audit entry
    w.u32(h.timeoutHint);
    EncodeNullExtensionObject(w);
}

ResponseHeader DecodeResponseHeader(Reader& r) {
    ResponseHeader h;
    h.timestamp = r.i64();
    h.requestHandle = r.u32();
    // The result is only stored here; the caller has to look at it before decoding the rest, as a
    // failed service does not return its usual body.
    h.serviceResult = r.u32();
    // Diagnostics, string table and additional header vary in length, so they are decoded just to
    // get past them.
    DecodeDiagnosticInfo(r);
    DecodeStringArray(r);
    DecodeExtensionObject(r);
    return h;
}

void Encode(Writer& w, const RequestHeader& h, const OpenSecureChannelRequest& req) {
    EncodeRequestStart(w, kOpenSecureChannelRequest, h);
    w.u32(0); // protocol version
    // 0 issues the first token of a channel, 1 renews the token of the open one.
    w.u32(req.renew ? 1 : 0);
    w.i32(req.securityMode);
    // Null (length -1) and empty (length 0) differ on the wire; a missing nonce is sent as null.
    if (req.clientNonce.empty())
        w.nullString();
    else
        w.string(req.clientNonce);
    w.u32(req.requestedLifetime);
}

// Like the other response decoders here, it expects the reader to be past the response header.
ChannelSecurityToken DecodeOpenSecureChannelResponse(Reader& r) {
    r.u32(); // protocol version
    ChannelSecurityToken t;
    t.channelId = r.u32();
    t.tokenId = r.u32();
    t.createdAt = r.i64();
    // The server may change the lifetime that was asked for, so renewal has to be timed by this
    // value.
    t.revisedLifetime = r.u32();
    t.serverNonce = r.string();
    return t;
}

void EncodeCloseSecureChannel(Writer& w, const RequestHeader& h) { EncodeRequestStart(w, kCloseSecureChannelRequest, h); }

void EncodeGetEndpoints(Writer& w, const RequestHeader& h, const std::string& endpointUrl) {
    EncodeRequestStart(w, kGetEndpointsRequest, h);
    w.string(endpointUrl);
    // With both lists empty the server does not filter the endpoints it returns.
    w.arrayLength(0); // locales
    w.arrayLength(0); // profiles
}

std::vector<EndpointDescription> DecodeGetEndpointsResponse(Reader& r) {
    return DecodeArray(r, DecodeEndpointDescription, 30);
}

void EncodeFindServers(Writer& w, const RequestHeader& h, const std::string& endpointUrl) {
    EncodeRequestStart(w, kFindServersRequest, h);
    w.string(endpointUrl);
    // No preferred locales and no filter by server URI.
    w.arrayLength(0);
    w.arrayLength(0);
}

std::vector<ApplicationDescription> DecodeFindServersResponse(Reader& r) {
    return DecodeArray(r, DecodeApplicationDescription, 22);
}

void Encode(Writer& w, const RequestHeader& h, const CreateSessionRequest& req) {
    EncodeRequestStart(w, kCreateSessionRequest, h);
    Encode(w, req.client);
    w.nullString(); // server uri
    w.string(req.endpointUrl);
    w.string(req.sessionName);
    w.string(req.clientNonce);
    // As with the nonce of the Open request, a missing certificate is sent as null, not as an
    // empty string.
    if (req.clientCertificate.empty())
        w.nullString();
    else
        w.string(req.clientCertificate);
    w.f64(req.requestedSessionTimeout);
    w.u32(req.maxResponseMessageSize);
}

CreateSessionResponse DecodeCreateSessionResponse(Reader& r) {
    CreateSessionResponse s;
    s.sessionId = DecodeNodeId(r);
    // This token, not the session id, is what the headers of later requests carry to name the
    // session.
    s.authenticationToken = DecodeNodeId(r);
    s.revisedSessionTimeout = r.f64();
    s.serverNonce = r.string();
    s.serverCertificate = r.string();
    s.serverEndpoints = DecodeArray(r, DecodeEndpointDescription, 30);
    // A certificate entry is its data and a signature, two strings of at least 4 bytes, hence 8.
    // The entries are passed over to reach the server signature.
    size_t n = r.arrayLength(8); // software certificates
    for (size_t i = 0; i < n; ++i) {
        r.string();
        r.string();
    }
    s.serverSignatureAlgorithm = r.string();
    s.serverSignature = r.string();
    r.u32(); // max request message size
    return s;
}

void EncodeActivateSession(Writer& w, const RequestHeader& h, const ExtensionObject& identityToken,
                           const SignatureData& clientSignature) {
    EncodeRequestStart(w, kActivateSessionRequest, h);
    // The signature bytes decide: without them the algorithm is not sent either.
    if (clientSignature.signature.empty()) {
        EncodeNullSignature(w);
    } else {
        w.string(clientSignature.algorithm);
        w.string(clientSignature.signature);
    }
    w.arrayLength(0); // software certificates
    w.arrayLength(1);
    w.string("en");
    Encode(w, identityToken);
    // The user token signature, left null; it is needed for tokens that prove a private key, not
    // for anonymous or user name ones.
    EncodeNullSignature(w);
}

std::string DecodeActivateSessionResponse(Reader& r) {
    std::string nonce = r.string();
    // One bad result fails the whole activation, so the nonce is returned only when none is bad.
    // It replaces the previous server nonce for the next activation.
    for (StatusCode s : DecodeU32Array(r))
        if (IsBad(s))
            throw DecodeError("identity token refused");
    SkipDiagnosticInfos(r);
    return nonce;
}

// With false the subscriptions stay on the server until their own lifetime runs out.
void EncodeCloseSession(Writer& w, const RequestHeader& h, bool deleteSubscriptions) {
    EncodeRequestStart(w, kCloseSessionRequest, h);
    w.boolean(deleteSubscriptions);
}

} // namespace wt::ua
