/*
 * Builds the identity token for a session. MakeIdentityToken picks one of the endpoint's token
 * policies, works out whether the password would travel in clear text, and writes an anonymous or
 * a user name token. When the chosen policy names a cipher, the password first goes through
 * EncryptSecret, which looks the policy up in kCiphers and encrypts with the RSA key of the server
 * certificate. Failures come back as nullopt with the reason in error, and no state is kept
 * between calls.
 */
#include "ua/user_identity.h"

#include <array>
#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "ua/chunks.h"

namespace wt::ua {

namespace {
struct PolicyCipher {
    const char* policySuffix;
    int padding;
    // Null for PKCS#1 v1.5 padding, which takes no digest. A row with OAEP padding must have one,
    // because EncryptSecret calls it to work out the padding overhead.
    const EVP_MD* (*oaepDigest)();
    const char* algorithmUri;
};

// CipherFor compares these with the end of the URI, so "#Basic256" does not match a URI ending in
// "#Basic256Sha256" and the order of the rows does not matter.
const std::array<PolicyCipher, 5> kCiphers = {{
    {"#Basic128Rsa15", RSA_PKCS1_PADDING, nullptr, "http://www.w3.org/2001/04/xmlenc#rsa-1_5"},
    {"#Basic256", RSA_PKCS1_OAEP_PADDING, EVP_sha1, "http://www.w3.org/2001/04/xmlenc#rsa-oaep"},
    {"#Basic256Sha256", RSA_PKCS1_OAEP_PADDING, EVP_sha1, "http://www.w3.org/2001/04/xmlenc#rsa-oaep"},
    {"#Aes128_Sha256_RsaOaep", RSA_PKCS1_OAEP_PADDING, EVP_sha1, "http://www.w3.org/2001/04/xmlenc#rsa-oaep"},
    {"#Aes256_Sha256_RsaPss", RSA_PKCS1_OAEP_PADDING, EVP_sha256,
     "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256"},
}};

const PolicyCipher* CipherFor(const std::string& policyUri) {
    for (const auto& c : kCiphers)
        if (policyUri.ends_with(c.policySuffix))
            return &c;
    return nullptr;
}

// An empty URI reaches this only when neither the token policy nor the endpoint names one; it
// counts as no encryption.
bool IsNonePolicy(const std::string& uri) { return uri.empty() || uri.ends_with("#None"); }

template <class T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// Overwrites the buffer holding a secret before it is released.
struct Scrub {
    // A reference, so the destructor wipes whatever buffer the string owns at the end of the
    // scope, even after it has grown. Declare a Scrub after its string, so that it is destroyed
    // first.
    std::string& s;
    ~Scrub() { OPENSSL_cleanse(s.data(), s.size()); }
};
} // namespace

std::optional<std::string> EncryptSecret(const std::string& certificateDer, const std::string& securityPolicyUri,
                                         const std::string& password, const std::string& serverNonce,
                                         std::string& algorithmUri, std::string& error) {
    const PolicyCipher* cipher = CipherFor(securityPolicyUri);
    if (!cipher) {
        error = "unsupported user token security policy " + securityPolicyUri;
        return std::nullopt;
    }
    // d2i_X509 advances the pointer it is given, so it gets this local one.
    const auto* p = reinterpret_cast<const unsigned char*>(certificateDer.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())));
    if (!cert) {
        error = "server certificate cannot be read";
        return std::nullopt;
    }
    KeyPtr key(X509_get_pubkey(cert.get()));
    if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
        error = "server certificate has no RSA key";
        return std::nullopt;
    }
    std::string plain(4, '\0');
    Scrub scrub{plain};
    // The length counts password and nonce but not its own four bytes: an 8-byte password and a
    // 32-byte nonce give 40, in a plain text of 44 bytes.
    auto len = static_cast<uint32_t>(password.size() + serverNonce.size());
    std::memcpy(plain.data(), &len, 4);
    plain += password;
    plain += serverNonce;

    size_t keyBytes = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    // Bytes of each RSA block lost to padding. A 2048-bit key has 256-byte blocks: PKCS#1 v1.5
    // leaves 245 for data, OAEP with SHA-1 takes 2 * 20 + 2 = 42 and leaves 214, OAEP with SHA-256
    // takes 66 and leaves 190.
    size_t overhead = cipher->padding == RSA_PKCS1_PADDING ? 11 : 2 * EVP_MD_get_size(cipher->oaepDigest()) + 2;
    // The sizes are unsigned: a smaller key would wrap the subtraction below, and an equal one
    // would give a block of 0 and a loop that never advances.
    if (keyBytes <= overhead) {
        error = "server key too small";
        return std::nullopt;
    }
    size_t block = keyBytes - overhead;
    std::string out;
    // Each piece is encrypted on its own and the results are joined. With blocks of 214, a plain
    // text of 300 bytes is split into 214 and 86 and becomes 2 * 256 = 512 bytes.
    for (size_t off = 0; off < plain.size(); off += block) {
        CtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), cipher->padding) <= 0 ||
            (cipher->oaepDigest && EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), cipher->oaepDigest()) <= 0)) {
            error = "RSA encryption setup failed";
            return std::nullopt;
        }
        size_t n = std::min(block, plain.size() - off);
        std::string enc(keyBytes, '\0');
        size_t encLen = enc.size();
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(enc.data()), &encLen,
                             reinterpret_cast<const unsigned char*>(plain.data() + off), n) <= 0) {
            error = "RSA encryption failed";
            return std::nullopt;
        }
        out.append(enc.data(), encLen);
    }
    // Set only on success; MakeIdentityToken takes an algorithm that is still empty to mean that
    // the secret was not encrypted.
    algorithmUri = cipher->algorithmUri;
    return out;
}

std::optional<ExtensionObject> MakeIdentityToken(const EndpointDescription& endpoint,
                                                 const UserCredentials& credentials, const std::string& serverNonce,
                                                 std::string& error, bool* sentInClear,
                                                 const CertificateCheck& checkCertificate) {
    const int wanted = credentials.userName.empty() ? 0 : 1;
    const UserTokenPolicy* chosen = nullptr;
    std::string tokenPolicy;
    bool clear = false;
    for (const auto& policy : endpoint.userIdentityTokens) {
        if (policy.tokenType != wanted)
            continue;
        // A token policy without a URI of its own inherits the endpoint's.
        std::string uri = policy.securityPolicyUri.empty() ? endpoint.securityPolicyUri : policy.securityPolicyUri;
        // Only an encrypting channel keeps a password secret that its policy leaves as it is.
        const bool inClear = wanted == 1 && IsNonePolicy(uri) &&
                             endpoint.securityMode != static_cast<int32_t>(MessageSecurityMode::SignAndEncrypt);
        // The first match is taken, and a later one replaces it only if that turns a clear
        // password into a protected one. On a channel that only signs, "#None" followed by
        // "#Basic256Sha256" ends with the second. For anonymous, clear stays false and the first
        // match wins.
        if (!chosen || (clear && !inClear)) {
            chosen = &policy;
            tokenPolicy = std::move(uri);
            clear = inClear;
        }
        if (!clear)
            break;
    }
    if (!chosen) {
        error = wanted ? "server offers no user name token" : "server offers no anonymous token";
        return std::nullopt;
    }
    if (wanted == 0)
        return MakeExtensionObject(kAnonymousIdentityToken, [&](Writer& w) { w.string(chosen->policyId); });
    if (clear && !credentials.allowClearText) {
        error = "the server's user name token would send the password unencrypted (no security policy on a channel "
                "that does not encrypt); refused unless allowed for this server";
        return std::nullopt;
    }
    // Written only for a user name token that was not refused; in the other cases the caller's
    // value stays as it was.
    if (sentInClear)
        *sentInClear = clear;
    std::string secret, algorithm;
    if (IsNonePolicy(tokenPolicy)) {
        secret = credentials.password; // the channel encrypts it, or clear text was allowed
    } else {
        // Checked before encrypting, so that no password is encrypted for a certificate the caller
        // rejects.
        if (checkCertificate) {
            error = checkCertificate(endpoint.serverCertificate);
            if (!error.empty())
                return std::nullopt;
        }
        auto enc = EncryptSecret(endpoint.serverCertificate, tokenPolicy, credentials.password, serverNonce,
                                 algorithm, error);
        if (!enc)
            return std::nullopt;
        secret = std::move(*enc);
    }
    Scrub scrub{secret};
    return MakeExtensionObject(kUserNameIdentityToken, [&](Writer& w) {
        w.string(chosen->policyId);
        w.string(credentials.userName);
        w.string(secret);
        if (algorithm.empty())
            w.nullString();
        else
            w.string(algorithm);
    });
}

} // namespace wt::ua
