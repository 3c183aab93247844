// Identity tokens for ActivateSession.  A password is encrypted with the
// server certificate as the token policy says; it is sent in clear text
// only when the policy's security policy is None.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ua/services.h"

namespace wt::ua {

struct UserCredentials {
    std::string userName; // empty: anonymous
    std::string password;
};

// Builds the token for the first policy of the endpoint that fits the
// credentials; error is set (never containing the password) when none fits
// or encryption fails.
std::optional<ExtensionObject> MakeIdentityToken(const EndpointDescription& endpoint,
                                                 const UserCredentials& credentials, const std::string& serverNonce,
                                                 std::string& error);

// RSA encryption of the password secret (length, password, nonce) with the
// DER certificate's public key; algorithmUri receives the token's
// encryption algorithm.  Exposed for tests.
std::optional<std::string> EncryptSecret(const std::string& certificateDer, const std::string& securityPolicyUri,
                                         const std::string& password, const std::string& serverNonce,
                                         std::string& algorithmUri, std::string& error);

} // namespace wt::ua
