/*
 * Turns a numeric status into text for people: the symbolic name followed by the full code in hex,
 * or the hex alone when no name is known. A constant table maps codes to names, and StatusText
 * searches it with the info bits masked off. The hex keeps those bits, so nothing of the original
 * value is lost. The table holds Bad codes alone; Good and Uncertain ones come out as hex.
 */
#include <cstdio>
#include <string>

#include "ua/client.h"

namespace wt::ua {

namespace {
// The code must have its lower 16 bits clear, because it is compared with the result of
// StatusBase; an entry with info bits set would never match. The names are string literals, so the
// pointers stay valid for the whole run.
struct StatusName {
    uint32_t code;
    const char* name;
};
// The codes a server commonly answers a client with.
constexpr StatusName kStatusNames[] = {
    {0x80010000, "BadUnexpectedError"},
    {0x80020000, "BadInternalError"},
    {0x80030000, "BadOutOfMemory"},
    {0x80040000, "BadResourceUnavailable"},
    {0x80050000, "BadCommunicationError"},
    {0x80060000, "BadEncodingError"},
    {0x80070000, "BadDecodingError"},
    {0x80080000, "BadEncodingLimitsExceeded"},
    {0x80090000, "BadUnknownResponse"},
    {0x800A0000, "BadTimeout"},
    {0x800B0000, "BadServiceUnsupported"},
    {0x800C0000, "BadShutdown"},
    {0x800D0000, "BadServerNotConnected"},
    {0x800E0000, "BadServerHalted"},
    {0x800F0000, "BadNothingToDo"},
    {0x80100000, "BadTooManyOperations"},
    {0x80110000, "BadDataTypeIdUnknown"},
    {0x80120000, "BadCertificateInvalid"},
    {0x80130000, "BadSecurityChecksFailed"},
    {0x80140000, "BadCertificateTimeInvalid"},
    {0x80170000, "BadCertificateHostNameInvalid"},
    {0x80180000, "BadCertificateUriInvalid"},
    {0x80190000, "BadCertificateUseNotAllowed"},
    {0x801A0000, "BadCertificateIssuerUseNotAllowed"},
    {0x801B0000, "BadCertificateUntrusted"},
    {0x801C0000, "BadCertificateRevocationUnknown"},
    {0x801E0000, "BadCertificateRevoked"},
    {0x801F0000, "BadUserAccessDenied"},
    {0x80200000, "BadIdentityTokenInvalid"},
    {0x80210000, "BadIdentityTokenRejected"},
    {0x80220000, "BadSecureChannelIdInvalid"},
    {0x80230000, "BadInvalidTimestamp"},
    {0x80240000, "BadNonceInvalid"},
    {0x80250000, "BadSessionIdInvalid"},
    {0x80260000, "BadSessionClosed"},
    {0x80270000, "BadSessionNotActivated"},
    {0x80280000, "BadSubscriptionIdInvalid"},
    {0x802A0000, "BadRequestHeaderInvalid"},
    {0x802B0000, "BadTimestampsToReturnInvalid"},
    {0x802C0000, "BadRequestCancelledByClient"},
    {0x80320000, "BadWaitingForInitialData"},
    {0x80330000, "BadNodeIdInvalid"},
    {0x80340000, "BadNodeIdUnknown"},
    {0x80350000, "BadAttributeIdInvalid"},
    {0x803A0000, "BadNotReadable"},
    {0x803B0000, "BadNotWritable"},
    {0x803C0000, "BadOutOfRange"},
    {0x803D0000, "BadNotSupported"},
    {0x803E0000, "BadNotFound"},
    {0x80440000, "BadMonitoredItemFilterUnsupported"},
    {0x80450000, "BadFilterNotAllowed"},
    {0x80550000, "BadSecurityModeRejected"},
    {0x80560000, "BadSecurityPolicyRejected"},
    {0x80570000, "BadTooManySessions"},
    {0x80590000, "BadUserSignatureInvalid"},
    {0x805A0000, "BadApplicationSignatureInvalid"},
    {0x80740000, "BadTypeMismatch"},
    {0x80770000, "BadTooManySubscriptions"},
    {0x80780000, "BadTooManyPublishRequests"},
    {0x80790000, "BadNoSubscription"},
    {0x80800000, "BadTcpMessageTypeInvalid"},
    {0x80820000, "BadTcpServerTooBusy"},
    {0x80830000, "BadTcpMessageTooLarge"},
    {0x80850000, "BadTcpInternalError"},
    {0x80860000, "BadSecureChannelClosed"},
    {0x80870000, "BadSecureChannelTokenUnknown"},
    {0x80880000, "BadSequenceNumberInvalid"},
    {0x80890000, "BadConfigurationError"},
    {0x808A0000, "BadNotConnected"},
    {0x808B0000, "BadDeviceFailure"},
    {0x808C0000, "BadSensorFailure"},
    {0x808D0000, "BadOutOfService"},
    {0x808E0000, "BadDeadbandFilterInvalid"},
    {0x80AB0000, "BadInvalidArgument"},
    {0x80AC0000, "BadConnectionRejected"},
    {0x80AD0000, "BadDisconnect"},
    {0x80AE0000, "BadConnectionClosed"},
    {0x80AF0000, "BadInvalidState"},
    {0x80B00000, "BadEndOfStream"},
    {0x80DB0000, "BadTooManyMonitoredItems"},
};
} // namespace

// Unknown codes are no error: the result is never empty, so callers can put it straight into a
// message.
std::string StatusText(StatusCode s) {
    // "0x", eight digits and the terminator take 11 bytes, so the text is never cut off.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", s);
    // Plain Good, with or without info bits, gets no name: 0x00000400 gives "0x00000400".
    if (StatusBase(s) == 0)
        return hex;
    // A linear search, where the first match wins and the order of the entries is free. For
    // 0x800A0400 the base 0x800A0000 is found and the result is "BadTimeout (0x800A0400)".
    for (const StatusName& n : kStatusNames)
        if (n.code == StatusBase(s))
            return std::string(n.name) + " (" + hex + ")";
    // Reached by codes not in the table, such as 0x40000000 (kUncertain) or 0x80000000 (kBad).
    return hex;
}

} // namespace wt::ua
