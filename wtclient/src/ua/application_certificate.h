// The client's application instance certificate: a self-signed RSA 2048
// certificate carrying the application URI in subjectAltName, created on
// first use in a PKI folder (own/cert.der, private/key.pem; the private
// folder 0700, the key 0600) and loaded from there afterwards.
#pragma once

#include <optional>
#include <string>

#include "ua/asymmetric_crypto.h"

namespace wt::ua {

struct ApplicationCertificate {
    std::string der;
    RsaKey privateKey;
};

// "pki" in the program directory.
std::string DefaultPkiFolder();

// error is set (and logged by the caller) when the files cannot be read or
// created, or a stored certificate does not belong to the stored key.
std::optional<ApplicationCertificate> LoadOrCreateApplicationCertificate(const std::string& pkiFolder,
                                                                         const std::string& applicationUri,
                                                                         std::string& error);

} // namespace wt::ua
