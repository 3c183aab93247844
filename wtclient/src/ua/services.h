// Request encoders and response decoders of the services the client uses.
// Encoders write the type's encoding NodeId, the request header and the
// body; decoders read what follows the response header (the client reads
// the encoding NodeId and the header first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ua/binary_codec.h"
#include "ua/notification.h"
#include "ua/types.h"

namespace wt::ua {

// Binary encoding ids (namespace 0).
enum EncodingId : uint32_t {
    kServiceFault = 397,
    kFindServersRequest = 422,
    kFindServersResponse = 425,
    kGetEndpointsRequest = 428,
    kGetEndpointsResponse = 431,
    kOpenSecureChannelRequest = 446,
    kOpenSecureChannelResponse = 449,
    kCloseSecureChannelRequest = 452,
    kCreateSessionRequest = 461,
    kCreateSessionResponse = 464,
    kActivateSessionRequest = 467,
    kActivateSessionResponse = 470,
    kCloseSessionRequest = 473,
    kCloseSessionResponse = 476,
    kBrowseRequest = 527,
    kBrowseResponse = 530,
    kBrowseNextRequest = 533,
    kBrowseNextResponse = 536,
    kTranslateBrowsePathsRequest = 554,
    kTranslateBrowsePathsResponse = 557,
    kReadRequest = 631,
    kReadResponse = 634,
    kWriteRequest = 673,
    kWriteResponse = 676,
    // Not a service: the type id of a filter body carried inside a monitored item request.
    kDataChangeFilter = 724,
    kCreateMonitoredItemsRequest = 751,
    kCreateMonitoredItemsResponse = 754,
    kDeleteMonitoredItemsRequest = 781,
    kDeleteMonitoredItemsResponse = 784,
    kCreateSubscriptionRequest = 787,
    kCreateSubscriptionResponse = 790,
    // This and the status change id mark the bodies found inside a publish response, not whole
    // messages.
    kDataChangeNotification = 811,
    kStatusChangeNotification = 820,
    kPublishRequest = 826,
    kPublishResponse = 829,
    kDeleteSubscriptionsRequest = 847,
    kDeleteSubscriptionsResponse = 850,
    // The identity tokens are the bodies of the ExtensionObject passed to EncodeActivateSession.
    kAnonymousIdentityToken = 321,
    kUserNameIdentityToken = 324,
    kRange = 886,
};

// Well-known nodes and attributes.
enum : uint32_t {
    // Node ids in namespace 0 come first, attribute ids (kAttr) after them. Both are plain
    // uint32_t values, so the compiler won't notice one used in place of the other.
    kObjectsFolder = 85,
    kServerObject = 2253,
    kNamespaceArray = 2255,
    kServerStatusState = 2259,
    kHierarchicalReferences = 33,
    kHasProperty = 46,
    kAttrNodeClass = 2,
    kAttrValue = 13,
    kAttrDataType = 14,
    kAttrValueRank = 15,
    kAttrAccessLevel = 17,
    kAttrUserAccessLevel = 18,
};

struct RequestHeader {
    // The token from CreateSessionResponse, not its sessionId; null as long as there is no
    // session.
    NodeId authenticationToken;
    DateTime timestamp = 0;
    // The server returns it in ResponseHeader::requestHandle, which lets a response be matched to
    // its request.
    uint32_t requestHandle = 0;
    // In milliseconds; 0 sets no timeout.
    uint32_t timeoutHint = 0;
};
void Encode(Writer& w, const RequestHeader& h);
// Encoding NodeId and header: the start of every request.
void EncodeRequestStart(Writer& w, uint32_t encodingId, const RequestHeader& h);

struct ResponseHeader {
    DateTime timestamp = 0;
    uint32_t requestHandle = 0;
    // Outcome of the call as a whole. Single operations report their own status in the body, so a
    // good value here doesn't mean that each node or item succeeded.
    StatusCode serviceResult = 0;
};
// Has to run before the body decoder on the same reader, since that one starts where the header
// ends.
ResponseHeader DecodeResponseHeader(Reader& r);

// ---- secure channel ----
struct OpenSecureChannelRequest {
    // False opens a new channel, true asks for a new token on the existing one.
    bool renew = false;
    // In milliseconds: 600000 is ten minutes. The server may grant another value, see
    // revisedLifetime.
    uint32_t requestedLifetime = 600000;
    int32_t securityMode = 1; // 1 None, 2 Sign, 3 SignAndEncrypt
    std::string clientNonce;
};
// A renewal keeps channelId and brings a new tokenId, which tells the receiver which keys protect
// a message.
struct ChannelSecurityToken {
    uint32_t channelId = 0;
    uint32_t tokenId = 0;
    DateTime createdAt = 0;
    // The lifetime in force, in milliseconds from createdAt; the renewal has to be made before it
    // runs out.
    uint32_t revisedLifetime = 0;
    // Raw bytes. Together with the client's nonce it is the input to DeriveSymmetricKeys, once as
    // secret and once as seed.
    std::string serverNonce;
};
void Encode(Writer& w, const RequestHeader& h, const OpenSecureChannelRequest& req);
ChannelSecurityToken DecodeOpenSecureChannelResponse(Reader& r);
void EncodeCloseSecureChannel(Writer& w, const RequestHeader& h);

// ---- discovery ----
struct ApplicationDescription {
    std::string applicationUri, productUri;
    LocalizedText applicationName;
    int32_t applicationType = 1; // client
    std::vector<std::string> discoveryUrls;
};
struct UserTokenPolicy {
    // Chosen by the server; the identity token sent at activation must repeat it.
    std::string policyId;
    int32_t tokenType = 0; // 0 anonymous, 1 user name, 2 certificate, 3 issued
    std::string securityPolicyUri;
};
struct EndpointDescription {
    std::string endpointUrl;
    ApplicationDescription server;
    // Binary certificate data held in a string: it may contain zero bytes, so use its size and
    // never treat it as C text.
    std::string serverCertificate;
    int32_t securityMode = 1; // 1 None, 2 Sign, 3 SignAndEncrypt
    std::string securityPolicyUri;
    std::vector<UserTokenPolicy> userIdentityTokens;
};
void EncodeGetEndpoints(Writer& w, const RequestHeader& h, const std::string& endpointUrl);
std::vector<EndpointDescription> DecodeGetEndpointsResponse(Reader& r);
void EncodeFindServers(Writer& w, const RequestHeader& h, const std::string& endpointUrl);
std::vector<ApplicationDescription> DecodeFindServersResponse(Reader& r);

// ---- session ----
struct CreateSessionRequest {
    ApplicationDescription client;
    std::string endpointUrl, sessionName;
    std::string clientNonce;
    std::string clientCertificate;
    // In milliseconds; the server answers with revisedSessionTimeout, which is the value to keep
    // to.
    double requestedSessionTimeout = 60000;
    // 0 sets no limit on the client's side.
    uint32_t maxResponseMessageSize = 0;
};
// The sessionId names the session, while the authenticationToken is the secret that goes into each
// later RequestHeader.
struct CreateSessionResponse {
    NodeId sessionId, authenticationToken;
    double revisedSessionTimeout = 0;
    // The client signature for activation is made over the server certificate followed by this
    // nonce. Each activation returns a new nonce for the next one.
    std::string serverNonce, serverCertificate;
    std::vector<EndpointDescription> serverEndpoints;
    std::string serverSignatureAlgorithm, serverSignature;
};
struct SignatureData {
    std::string algorithm;
    std::string signature;
};
void Encode(Writer& w, const RequestHeader& h, const CreateSessionRequest& req);
CreateSessionResponse DecodeCreateSessionResponse(Reader& r);
// clientSignature empty: none (SecurityPolicy None).
void EncodeActivateSession(Writer& w, const RequestHeader& h, const ExtensionObject& identityToken,
                           const SignatureData& clientSignature = {});
// Server nonce for the next activation; per-token results are checked.
std::string DecodeActivateSessionResponse(Reader& r);
// With deleteSubscriptions false the server keeps the subscriptions until their own lifetime runs
// out.
void EncodeCloseSession(Writer& w, const RequestHeader& h, bool deleteSubscriptions);

// ---- view ----
struct ReferenceDescription {
    NodeId referenceTypeId;
    bool isForward = true;
    // Expanded, because the target of a reference may lie on another server.
    ExpandedNodeId nodeId;
    QualifiedName browseName;
    LocalizedText displayName;
    // 1 is Object and 2 is Variable, the two classes EncodeBrowse asks for.
    int32_t nodeClass = 0;
};
struct BrowseResult {
    StatusCode status = 0;
    // Not empty when the server held back references, for example because of maxReferences. Pass
    // it to EncodeBrowseNext until it comes back empty, or release it there to free the server's
    // state.
    std::string continuationPoint;
    std::vector<ReferenceDescription> references;
};
// Forward hierarchical references of Object and Variable nodes.
void EncodeBrowse(Writer& w, const RequestHeader& h, const std::vector<NodeId>& nodes, uint32_t maxReferences);
void EncodeBrowseNext(Writer& w, const RequestHeader& h, const std::vector<std::string>& continuationPoints,
                      bool release);
// Reads Browse and BrowseNext responses alike, as both bodies have the same layout. Results are in
// the order of the nodes or continuation points sent.
std::vector<BrowseResult> DecodeBrowseResponse(Reader& r);

// Target of the property browseName (namespace 0) of each node; a null
// NodeId where there is none.
void EncodeTranslatePropertyPaths(Writer& w, const RequestHeader& h, const std::vector<NodeId>& nodes,
                                  const std::string& propertyName);
std::vector<NodeId> DecodeTranslateBrowsePathsResponse(Reader& r);

// ---- attributes ----
struct ReadValueId {
    NodeId nodeId;
    uint32_t attributeId = kAttrValue;
};
void EncodeRead(Writer& w, const RequestHeader& h, const std::vector<ReadValueId>& nodes);
// Values come in the order of the requested nodes and carry no node id, so the caller has to keep
// its list to match them.
std::vector<DataValue> DecodeReadResponse(Reader& r);
struct WriteValue {
    NodeId nodeId;
    DataValue value;
};
void EncodeWrite(Writer& w, const RequestHeader& h, const std::vector<WriteValue>& nodes);
std::vector<StatusCode> DecodeStatusResults(Reader& r); // Write, Delete* responses

// ---- subscriptions ----
struct SubscriptionParameters {
    // In milliseconds; the two counts below are multiples of the interval the server grants.
    double publishingInterval = 1000;
    // With the defaults, 60 intervals of 1000 ms: the server drops the subscription after a minute
    // without a publish request. It must be at least three times maxKeepAliveCount, here 60
    // against 30.
    uint32_t lifetimeCount = 60;
    // With nothing to report, the server sends an empty message after this many intervals, 10
    // seconds with the defaults.
    uint32_t maxKeepAliveCount = 10;
    // 0 means no limit.
    uint32_t maxNotificationsPerPublish = 0;
};
struct CreateSubscriptionResult {
    uint32_t subscriptionId = 0;
    double revisedPublishingInterval = 0;
    uint32_t revisedLifetimeCount = 0, revisedMaxKeepAliveCount = 0;
};
void Encode(Writer& w, const RequestHeader& h, const SubscriptionParameters& p);
CreateSubscriptionResult DecodeCreateSubscriptionResponse(Reader& r);
void EncodeDeleteSubscriptions(Writer& w, const RequestHeader& h, const std::vector<uint32_t>& ids);

struct MonitoredItemRequest {
    NodeId nodeId;
    // Chosen by the client and returned with each notification; it is what links a value to its
    // item.
    uint32_t clientHandle = 0;
    // In milliseconds; 0 asks for the fastest rate the server can offer.
    double samplingInterval = 0;
    // Percent of the item's EURange: 5 on a range of 0 to 200 reports changes of more than 10
    // units. An item without that property can't use it.
    double percentDeadband = 0; // > 0: percent DataChangeFilter
    // With a queue of 1 just the latest value survives between two publishes.
    uint32_t queueSize = 1;
};
// One per requested item, in request order; one item may fail while the others are created.
struct MonitoredItemResult {
    StatusCode status = 0;
    // Assigned by the server and needed by EncodeDeleteMonitoredItems; not the same as
    // clientHandle.
    uint32_t monitoredItemId = 0;
    double revisedSamplingInterval = 0;
};
void EncodeCreateMonitoredItems(Writer& w, const RequestHeader& h, uint32_t subscriptionId,
                                const std::vector<MonitoredItemRequest>& items);
std::vector<MonitoredItemResult> DecodeCreateMonitoredItemsResponse(Reader& r);
void EncodeDeleteMonitoredItems(Writer& w, const RequestHeader& h, uint32_t subscriptionId,
                                const std::vector<uint32_t>& ids);

// Lets the server discard a notification it keeps for retransmission. The fields have no defaults,
// so set both.
struct Acknowledgement {
    uint32_t subscriptionId, sequenceNumber;
};
void EncodePublish(Writer& w, const RequestHeader& h, const std::vector<Acknowledgement>& acks);
struct PublishResult {
    uint32_t subscriptionId = 0;
    // In a keep-alive this is the number the next notification will use, so it must not be
    // acknowledged.
    uint32_t sequenceNumber = 0;
    bool keepAlive = true; // no notification data
    // Keep this together with boxed: an entry whose value isn't held in place depends on that
    // vector.
    std::vector<ItemNotification> dataChanges;
    std::vector<Variant> boxed; // the values dataChanges do not hold in place
    StatusCode subscriptionStatus = 0; // from a StatusChangeNotification

    // Empty, keeping the capacity of its buffers.
    void clear() {
        // Reset all fields here when adding one, or a reused result would carry a value over from
        // the previous response.
        subscriptionId = sequenceNumber = 0;
        keepAlive = true;
        dataChanges.clear();
        boxed.clear();
        subscriptionStatus = 0;
    }
};
PublishResult DecodePublishResponse(Reader& r);
// Into p, reusing the capacity of its buffers.
void DecodeInto(Reader& r, PublishResult& p);

// Range {low, high} from an EURange value; false when it is not one.
bool DecodeRange(const Variant& v, double& low, double& high);

} // namespace wt::ua
