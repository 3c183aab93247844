/*
 * Keeps the client's certificate and private key in a folder and makes them on first use.
 * LoadOrCreateApplicationCertificate takes FolderLock, then either loads the stored pair, refuses
 * an incomplete or mismatched one, or builds a new one with Create and writes it out. The lock is
 * held across the look at the files and the writing, so two starts at the same time end up with
 * one pair. The key is written before the certificate. Buffers here that held the key as PEM text
 * are wiped once used.
 */
#include "ua/application_certificate.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/program_dir.h"
#include "ua/symmetric_crypto.h"

namespace wt::ua {

namespace {
// Twenty years of 365 days, 630720000 seconds, which fits even a 32-bit long.
constexpr long kValiditySeconds = 20L * 365 * 24 * 3600;
constexpr size_t kMaxFileSize = 64 * 1024;

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

bool MakeDirectory(const std::string& path, mode_t mode, std::string& error) {
    // An existing directory counts as success but keeps the mode it has, and mkdir's own mode is
    // cut by the umask. Where the mode matters, the caller sets it again with chmod.
    if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
        return true;
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string data;
    // One byte more than allowed is requested, so a file that is too long shows itself: 65536
    // bytes are accepted, 65537 are not. A file that cannot be opened gives nullopt as well, and
    // the caller then treats it as missing.
    data.resize(kMaxFileSize + 1);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(in.gcount()));
    if (data.size() > kMaxFileSize)
        return std::nullopt;
    return data;
}

bool AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject because it is self-signed. The subject
    // key identifier is hashed from its public key, so that key must be set before the extensions
    // are added.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not it succeeded.
    X509_EXTENSION_free(ext);
    return ok;
}

std::optional<ApplicationCertificate> Create(const std::string& applicationUri, std::string& error) {
    RsaKey key(EVP_RSA_gen(2048));
    X509Ptr cert(X509_new());
    if (!key || !cert) {
        error = "cannot generate the application key";
        return std::nullopt;
    }
    // A random serial number keeps certificates made at different times apart although their names
    // are equal. Its length is checked below, so a short result from the random source stops the
    // creation.
    auto serial = RandomBytes(16);
    BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    X509_NAME* name = X509_get_subject_name(cert.get());
    std::string san = "URI:" + applicationUri + ",DNS:localhost";
    // The chain stops at the first step that fails. Version 2 stands for X.509 v3, which
    // extensions need. Validity starts an hour back, so a server whose clock runs somewhat behind
    // still accepts the certificate. Signing comes last because it covers the fields set before
    // it.
    bool ok = bn && serial.size() == 16 && X509_set_version(cert.get(), 2) == 1 &&
              BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) &&
              X509_set_pubkey(cert.get(), key.get()) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("Pontyx OPC Client"), -1, -1,
                                         0) == 1 &&
              X509_set_issuer_name(cert.get(), name) == 1 &&
              AddExtension(cert.get(), NID_subject_alt_name, san.c_str()) &&
              AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
              AddExtension(cert.get(), NID_key_usage,
                           "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment") &&
              AddExtension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth") &&
              AddExtension(cert.get(), NID_subject_key_identifier, "hash") &&
              X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    // The serial number was copied into the certificate, and BN_free accepts null.
    BN_free(bn);
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, which is why it is released with
    // OPENSSL_free after the copy.
    int len = ok ? i2d_X509(cert.get(), &der) : -1;
    if (len <= 0) {
        error = "cannot create the application certificate";
        return std::nullopt;
    }
    ApplicationCertificate out{std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len)), key};
    OPENSSL_free(der);
    return out;
}

std::optional<std::string> KeyPem(const RsaKey& key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given, so the PEM text holds the key in plain form; whoever
    // receives it has to wipe it.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    char* data = nullptr;
    // data points into the BIO's own memory. The text is copied out first, then that memory is
    // wiped before the BIO is freed.
    long n = BIO_get_mem_data(bio.get(), &data);
    std::string pem(data, static_cast<size_t>(n));
    OPENSSL_cleanse(data, static_cast<size_t>(n));
    return pem;
}

RsaKey KeyFromPem(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return RsaKey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Serialises creation between threads and processes sharing the folder, so
// that a certificate is never stored beside another one's key.
class FolderLock {
public:
    // The mutex is taken before the file is opened, and the destructor closes the file before the
    // mutex is released, so threads of this process take turns at the lock file.
    explicit FolderLock(const std::string& folder) : guard_(Mutex()) {
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile, which would otherwise
        // hold the lock after this object is gone. The .lock file itself stays in the folder.
        fd_ = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Waits until another process holding the lock lets go.
        if (fd_ >= 0)
            flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    static std::mutex& Mutex() {
        // One mutex for the whole process, shared by locks on different folders.
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

bool CertificateMatchesKey(const std::string& der, const RsaKey& key) {
    // d2i_X509 moves the pointer it is given, so it works on a copy. Data that does not parse
    // leaves cert null and the answer is false.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}
} // namespace

std::string DefaultPkiFolder() { return ProgramFile("pki"); }

std::optional<ApplicationCertificate> LoadOrCreateApplicationCertificate(const std::string& pkiFolder,
                                                                         const std::string& applicationUri,
                                                                         std::string& error) {
    const std::string ownDir = pkiFolder + "/own", privateDir = pkiFolder + "/private";
    const std::string certPath = ownDir + "/cert.der", keyPath = privateDir + "/key.pem";
    std::error_code ec;
    // The folder must exist before the lock, because the lock file lies inside it.
    std::filesystem::create_directories(pkiFolder, ec);
    if (ec) {
        error = "cannot create " + pkiFolder + ": " + ec.message();
        return std::nullopt;
    }
    FolderLock lock(pkiFolder);
    if (!lock.ok()) {
        error = "cannot lock " + pkiFolder + ": " + std::strerror(errno);
        return std::nullopt;
    }
    auto der = ReadSmallFile(certPath);
    auto pem = ReadSmallFile(keyPath);
    if (der && pem) {
        ApplicationCertificate loaded{*der, KeyFromPem(*pem)};
        // The parsed key lives on in loaded; the text is no longer needed, even if the check below
        // fails.
        OPENSSL_cleanse(pem->data(), pem->size());
        if (!CertificateMatchesKey(loaded.der, loaded.privateKey)) {
            error = "application certificate in " + pkiFolder + " does not match its private key";
            return std::nullopt;
        }
        return loaded;
    }
    // Half a pair is reported instead of replaced, since a new pair would give the client another
    // identity that servers do not know. A run that stops between the two writes below leaves a
    // key without a certificate and leads here next time.
    if (der || pem) {
        error = "application certificate or key missing in " + pkiFolder;
        return std::nullopt;
    }
    auto created = Create(applicationUri, error);
    if (!created)
        return std::nullopt;
    auto keyText = KeyPem(created->privateKey);
    if (!keyText) {
        error = "cannot encode the application key";
        return std::nullopt;
    }
    // The private folder is owner-only, so the key is never readable by
    // others, not even while it is being written.
    bool ok = MakeDirectory(ownDir, 0755, error) &&
              MakeDirectory(privateDir, 0700, error) && chmod(privateDir.c_str(), 0700) == 0 &&
              WriteFileAtomically(keyPath, *keyText, &error) && chmod(keyPath.c_str(), 0600) == 0 &&
              WriteFileAtomically(certPath, created->der, &error);
    // Wiped before the result is looked at, so the failure path is covered too.
    OPENSSL_cleanse(keyText->data(), keyText->size());
    if (!ok) {
        // A failed chmod sets no message, so one is made here from errno.
        if (error.empty())
            error = "cannot store the application certificate in " + pkiFolder + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return created;
}

} // namespace wt::ua
