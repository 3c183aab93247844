// Identity tokens for ActivateSession.  A password is encrypted with the
// server certificate as the token policy says.  A password that neither the
// token policy nor the channel encrypts is refused unless allowClearText
// is set.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ua/services.h"

namespace wt::ua {

struct UserCredentials {
    std::string userName; // empty: anonymous
    std::string password;
    bool allowClearText = false;
};

// Empty when a password may be encrypted with the DER certificate, else the reason.
using CertificateCheck = std::function<std::string(const std::string& certificateDer)>;

// Builds the token for the first policy of the endpoint that fits the
// credentials, one that keeps the password secret before one that does not;
// error is set (never containing the password) when none fits, the
// certificate to encrypt with fails checkCertificate, or encryption fails.
// sentInClear tells whether the password goes unencrypted.
std::optional<ExtensionObject> MakeIdentityToken(const EndpointDescription& endpoint,
                                                 const UserCredentials& credentials, const std::string& serverNonce,
                                                 std::string& error, bool* sentInClear = nullptr,
                                                 const CertificateCheck& checkCertificate = {});

// RSA encryption of the password secret (length, password, nonce) with the
// DER certificate's public key; algorithmUri receives the token's
// encryption algorithm.  Exposed for tests.
std::optional<std::string> EncryptSecret(const std::string& certificateDer, const std::string& securityPolicyUri,
                                         const std::string& password, const std::string& serverNonce,
                                         std::string& algorithmUri, std::string& error);

} // namespace wt::ua
