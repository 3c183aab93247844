/*
 * Decides whether a server certificate is accepted, using folders of certificate files as the only
 * memory between calls. The check first ties the certificate to the server through its application
 * URI, then scans the trusted folder for the same certificate. Files are brought to DER first, so
 * that a byte comparison is enough whatever format they were saved in. An unmatched certificate is
 * written to disk, either as trusted on first use or as rejected for a user to look at. An empty
 * result means accepted.
 */
#include "ua/trust_list.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <optional>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "ua/asymmetric_crypto.h"

namespace wt::ua {

namespace {
constexpr size_t kMaxCertificateFile = 64 * 1024;
// Counts directory entries of every kind, as subfolders and unreadable files also advance the
// counter; entries past the limit are not looked at.
constexpr size_t kMaxTrustedFiles = 1000;

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr ParseDer(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // d2i_X509 moves p past what it parsed. A 900-byte certificate followed by a newline leaves p
    // at 900 of 901, so it is refused and a DER match stays exact.
    if (cert && p != reinterpret_cast<const unsigned char*>(der.data() + der.size()))
        cert.reset(); // trailing bytes
    return cert;
}

// The DER form of a certificate file's content (DER or PEM).
std::optional<std::string> CertificateDer(const std::string& content) {
    if (ParseDer(content))
        return content;
    // The BIO reads content in place without copying, so content must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())),
                                                  BIO_free);
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Starting from null makes i2d_X509 allocate the buffer, which must then be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int len = cert ? i2d_X509(cert.get(), &der) : -1;
    if (len <= 0)
        return std::nullopt;
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    return out;
}

std::optional<std::string> ReadCertificateFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // One byte more than the limit is requested: a file of 65536 bytes hits the end and passes,
    // while one of 65537 fills the buffer without reaching the end and is refused. A file that
    // cannot be opened sets no eof either.
    std::string data(kMaxCertificateFile + 1, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(in.gcount()));
    if (!in.eof() || data.size() > kMaxCertificateFile)
        return std::nullopt;
    return CertificateDer(data);
}

struct TrustedSearch {
    bool same = false;         // the certificate itself is trusted
    std::string otherForUri;   // file of another trusted certificate of the same application URI
};

// An exact match ends the scan and may leave otherForUri set from an earlier file, so callers must
// test same first.
TrustedSearch SearchTrusted(const std::filesystem::path& folder, const std::string& der, const std::string& uri) {
    TrustedSearch found;
    std::error_code ec;
    size_t seen = 0;
    // A missing folder sets ec, so the loop does not run and nothing is found.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end && seen < kMaxTrustedFiles;
         it.increment(ec), ++seen) {
        if (!it->is_regular_file(ec))
            continue;
        auto trusted = ReadCertificateFile(it->path());
        if (!trusted)
            continue;
        if (*trusted == der) {
            found.same = true;
            return found;
        }
        if (!uri.empty() && found.otherForUri.empty() && CertificateApplicationUri(*trusted) == uri)
            found.otherForUri = it->path().string();
    }
    return found;
}

// Writes the certificate as <thumbprint>.der into folder; the path, or empty with error set.
std::string Store(const std::filesystem::path& folder, const std::string& der, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = "cannot create " + folder.string() + ": " + ec.message();
        return {};
    }
    // The name derives from the content, so a certificate refused again on each reconnect reuses
    // one file.
    const std::string path = (folder / (ThumbprintText(der) + ".der")).string();
    if (!WriteFileAtomically(path, der, &error))
        return {};
    return path;
}
} // namespace

std::string ThumbprintText(const std::string& certificateDer) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : CertificateThumbprint(
             {reinterpret_cast<const uint8_t*>(certificateDer.data()), certificateDer.size()})) {
        // High half first: 0xA7 gives 'A' (10), then '7'.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string CertificateApplicationUri(const std::string& certificateDer) {
    X509Ptr cert = ParseDer(certificateDer);
    if (!cert)
        return {};
    std::unique_ptr<GENERAL_NAMES, void (*)(GENERAL_NAMES*)> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)),
        GENERAL_NAMES_free);
    // names is null when the extension is absent, hence the test before counting.
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type != GEN_URI)
            continue;
        const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                           static_cast<size_t>(ASN1_STRING_length(uri)));
    }
    return {};
}

std::string CheckServerTrust(const TrustCheck& check, const std::string& certificateDer) {
    const std::string uri = CertificateApplicationUri(certificateDer);
    // Also reached when the certificate does not parse, since the URI is then empty.
    if (uri.empty())
        return "server certificate carries no application URI";
    // Comes before the folder scan: a certificate with the wrong URI is refused even if its file
    // is in the trusted folder, and it is not stored.
    if (!check.serverUri.empty() && uri != check.serverUri)
        return "server certificate is for " + uri + ", but the server is " + check.serverUri;
    const std::filesystem::path pki(check.pkiFolder);
    const std::filesystem::path trustedDir = pki / "trusted" / "certs", rejectedDir = pki / "rejected" / "certs";
    const TrustedSearch trusted = SearchTrusted(trustedDir, certificateDer, uri);
    if (trusted.same)
        return {};
    const std::string thumbprint = ThumbprintText(certificateDer);
    std::string error;
    // First use requires that no other certificate is trusted for this URI; a changed one falls
    // through to the rejected folder even with the option on.
    if (trusted.otherForUri.empty() && check.trustOnFirstUse) {
        const std::string path = Store(trustedDir, certificateDer, error);
        // Without a stored file the next connection would count as first use again, so a failed
        // write refuses the certificate.
        if (path.empty())
            return "server certificate cannot be trusted: " + error;
        LogMessage(LogWarning,
                   "OPC UA %s: first certificate of %s (thumbprint %s) trusted on first use and stored as %s",
                   check.serverName.c_str(), uri.c_str(), thumbprint.c_str(), path.c_str());
        return {};
    }
    // A failed write here alters only the message; the certificate is refused either way.
    const std::string path = Store(rejectedDir, certificateDer, error);
    const std::string where = path.empty() ? " (it cannot be stored: " + error + ")"
                                           : "; it was stored as " + path + ": move it to " + trustedDir.string() +
                                                 " to accept it";
    if (!trusted.otherForUri.empty())
        return "server certificate changed: " + uri + " presents " + thumbprint + ", not the trusted " +
               trusted.otherForUri + where;
    return "server certificate " + thumbprint + " of " + uri + " is not trusted" + where;
}

} // namespace wt::ua
