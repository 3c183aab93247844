// Trust of server certificates, kept in the certificate folder beside the
// own certificate: trusted/certs holds the accepted certificates (DER or
// PEM, any file name), rejected/certs receives refused ones named by their
// SHA-1 thumbprint ("<40 hex digits>.der").  A user accepts a refused
// certificate by moving its file to trusted/certs.
#pragma once

#include <string>

namespace wt::ua {

struct TrustCheck {
    std::string pkiFolder;
    std::string serverUri;        // application URI the endpoint reports; empty: not compared
    std::string serverName;       // for log lines
    bool trustOnFirstUse = false; // a certificate for a server with no trusted one is stored as trusted
};

// Empty when the certificate is trusted, else the reason it is refused
// (logged by the caller).  Refused: a certificate whose application URI is
// not the server's; a certificate that is not in the trust list (stored in
// rejected/certs) unless trust on first use applies; a certificate for a
// server that already has another trusted certificate (a changed
// certificate, also stored in rejected/certs).
std::string CheckServerTrust(const TrustCheck& check, const std::string& certificateDer);

// Upper-case hex of the SHA-1 thumbprint.
std::string ThumbprintText(const std::string& certificateDer);

// The first URI of the certificate's subjectAltName; empty when it has none.
std::string CertificateApplicationUri(const std::string& certificateDer);

} // namespace wt::ua
