/*
 * RSA operations on byte spans, built on OpenSSL: OAEP encryption and decryption, SHA-256
 * signatures, and checks on a server's certificate. RsaKey holds the key that the other functions
 * borrow, and an empty RsaKey marks one that could not be obtained. Data longer than one RSA block
 * is handled block by block and the results are joined. Failures come back as nullopt, false, an
 * empty key or a problem text, not as exceptions thrown from here.
 */
#include "ua/asymmetric_crypto.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

namespace wt::ua {

namespace {
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Padding and digest can be set only after the init call, which also fixes the direction. SHA-1 is
// the OAEP digest, and the other side must use the same one or decryption fails.
CtxPtr OaepContext(const RsaKey& key, bool encrypt) {
    CtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) <= 0)
        return nullptr;
    return ctx;
}
} // namespace

RsaKey::RsaKey(EVP_PKEY* key) {
    // Takes ownership of the key and frees it with EVP_PKEY_free. Null leaves the RsaKey empty, so
    // callers can pass an OpenSSL result straight in.
    if (key)
        key_.reset(key, EVP_PKEY_free);
}

RsaKey RsaKey::FromCertificate(std::span<const uint8_t> certificateDer) {
    const unsigned char* p = certificateDer.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size()));
    if (!cert)
        return {};
    // X509_get_pubkey returns a reference of its own, so the certificate can be freed first and
    // the key must be freed if it is refused.
    EVP_PKEY* key = X509_get_pubkey(cert);
    X509_free(cert);
    if (key && EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        return {};
    }
    return RsaKey(key);
}

size_t RsaKey::sizeBytes() const { return key_ ? static_cast<size_t>(EVP_PKEY_get_size(key_.get())) : 0; }

size_t RsaOaepCipherSize(const RsaKey& key, size_t n) {
    size_t block = key.plainBlockSize();
    // Rounds up to whole blocks. With a 256-byte key and plain blocks of 214 bytes, 300 bytes need
    // 2 blocks and give 512; 0 bytes give 0. The key must be larger than the OAEP overhead, as the
    // block size is the divisor.
    return (n + block - 1) / block * key.sizeBytes();
}

std::optional<std::vector<uint8_t>> RsaOaepEncrypt(const RsaKey& publicKey, std::span<const uint8_t> plain) {
    // Must come before the block size is used: a key no larger than the padding overhead has no
    // room for data.
    if (!publicKey || publicKey.sizeBytes() <= kOaepSha1Overhead)
        return std::nullopt;
    size_t block = publicKey.plainBlockSize();
    std::vector<uint8_t> out;
    out.reserve(RsaOaepCipherSize(publicKey, plain.size()));
    // Empty input skips the loop and returns an empty vector, not nullopt.
    for (size_t off = 0; off < plain.size(); off += block) {
        CtxPtr ctx = OaepContext(publicKey, true);
        if (!ctx)
            return std::nullopt;
        size_t n = std::min(block, plain.size() - off);
        size_t start = out.size();
        // On entry len is the room available, on return the bytes written.
        size_t len = publicKey.sizeBytes();
        out.resize(start + len);
        if (EVP_PKEY_encrypt(ctx.get(), out.data() + start, &len, plain.data() + off, n) <= 0)
            return std::nullopt;
        out.resize(start + len);
    }
    return out;
}

std::optional<std::vector<uint8_t>> RsaOaepDecrypt(const RsaKey& privateKey, std::span<const uint8_t> cipher) {
    size_t block = privateKey.sizeBytes();
    // An empty key has size 0, and testing for that first keeps the remainder from dividing by
    // zero. Input must be a whole number of key-sized blocks.
    if (!privateKey || block == 0 || cipher.size() % block != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(cipher.size());
    for (size_t off = 0; off < cipher.size(); off += block) {
        CtxPtr ctx = OaepContext(privateKey, false);
        if (!ctx)
            return std::nullopt;
        size_t start = out.size();
        size_t len = block;
        // Room for a full block is made first, then cut to what came out, so the next block is
        // appended directly behind: 256 bytes in may give 214 or fewer out.
        out.resize(start + len);
        if (EVP_PKEY_decrypt(ctx.get(), out.data() + start, &len, cipher.data() + off, block) <= 0)
            return std::nullopt;
        out.resize(start + len);
    }
    return out;
}

std::optional<std::vector<uint8_t>> RsaSha256Sign(const RsaKey& privateKey, std::span<const uint8_t> data) {
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx belongs to md and is freed with it, so it must not be released here.
    if (!privateKey || !md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, privateKey.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0)
        return std::nullopt;
    size_t len = privateKey.sizeBytes();
    std::vector<uint8_t> sig(len);
    if (EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.size()) != 1)
        return std::nullopt;
    // The buffer had the largest possible size; len now holds the real one.
    sig.resize(len);
    return sig;
}

bool RsaSha256Verify(const RsaKey& publicKey, std::span<const uint8_t> data, std::span<const uint8_t> signature) {
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (!publicKey || !md || EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, publicKey.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0)
        return false;
    // OpenSSL returns 0 for a wrong signature and can return a negative number for other errors,
    // so comparing with 1 turns both into false.
    return EVP_DigestVerify(md.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

// Returns the first problem found, or an empty string if there is none. It covers the encoding,
// the key type and size, and the dates, in that order; who issued the certificate is not looked
// at.
std::string ServerCertificateProblem(std::span<const uint8_t> certificateDer) {
    const unsigned char* p = certificateDer.data();
    std::unique_ptr<X509, void (*)(X509*)> cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())),
                                                X509_free);
    if (!cert)
        return "server certificate cannot be read";
    RsaKey key = RsaKey::FromCertificate(certificateDer);
    if (!key)
        return "server certificate has no RSA key";
    // Sizes are in bytes: 256 to 512 means 2048 to 4096 bits. A 1024-bit key has 128 bytes and is
    // refused.
    if (key.sizeBytes() < 256 || key.sizeBytes() > 512)
        return "server key of " + std::to_string(key.sizeBytes() * 8) + " bits (2048 to 4096 allowed)";
    // X509_cmp_current_time returns 0 for a date it cannot read. Including 0 in this test and the
    // next one refuses such a certificate instead of letting it pass.
    if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) >= 0)
        return "server certificate not valid yet";
    if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0)
        return "server certificate expired";
    return {};
}

std::array<uint8_t, kThumbprintSize> CertificateThumbprint(std::span<const uint8_t> certificateDer) {
    std::array<uint8_t, kThumbprintSize> out{};
    // The hash runs over the whole span, so the caller must pass the exact DER bytes of one
    // certificate; an extra byte at the end gives another thumbprint.
    SHA1(certificateDer.data(), certificateDer.size(), out.data());
    return out;
}

} // namespace wt::ua
