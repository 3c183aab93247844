/*
 * Derives channel keys from two nonces, signs and verifies with HMAC-SHA256, and encrypts or
 * decrypts whole blocks in place, all through OpenSSL. PSha256 stretches the nonces into a byte
 * stream, which DeriveSymmetricKeys cuts into a SymmetricKeys; the cipher calls use its encryption
 * key and IV, while callers of the HMAC functions pass the key themselves. Nothing is kept between
 * calls.
 */
#include "ua/symmetric_crypto.h"

#include <algorithm>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace wt::ua {

namespace {
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

bool AesCbc(const SymmetricKeys& keys, std::span<uint8_t> data, int encrypt) {
    // The upper limit is there because OpenSSL takes the length as an int.
    if (data.size() % kAesBlockSize != 0 || data.size() > INT32_MAX)
        return false;
    if (data.empty())
        return true;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // Without padding the output is as long as the input, which in-place use needs: 32 bytes stay
    // 32. The caller adds and removes any padding itself.
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, keys.encrypting.data(), keys.iv.data(), encrypt) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;
    // OpenSSL permits in-place CBC when input and output coincide.
    if (EVP_CipherUpdate(ctx.get(), data.data(), &len, data.data(), static_cast<int>(data.size())) != 1 ||
        static_cast<size_t>(len) != data.size())
        return false;
    int tail = 0;
    // No bytes may be left over at the end. After a failure the buffer may already be partly
    // overwritten.
    return EVP_CipherFinal_ex(ctx.get(), data.data() + len, &tail) == 1 && tail == 0;
}
} // namespace

std::vector<uint8_t> PSha256(std::span<const uint8_t> secret, std::span<const uint8_t> seed, size_t length) {
    // A(0) = seed, A(i) = HMAC(secret, A(i-1)); output HMAC(secret, A(i) + seed).
    std::vector<uint8_t> out;
    // Room for the last piece to overshoot: 80 bytes take three pieces of 32, and the 96 are then
    // cut to 80.
    out.reserve(length + kSymmetricSignatureSize);
    std::vector<uint8_t> a(seed.begin(), seed.end());
    std::vector<uint8_t> block;
    while (out.size() < length) {
        auto next = HmacSha256(secret, a);
        a.assign(next.begin(), next.end());
        block.assign(a.begin(), a.end());
        block.insert(block.end(), seed.begin(), seed.end());
        auto piece = HmacSha256(secret, block);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    out.resize(length);
    return out;
}

SymmetricKeys DeriveSymmetricKeys(std::span<const uint8_t> secret, std::span<const uint8_t> seed) {
    SymmetricKeys k;
    // The layout is fixed by the protocol: bytes 0 to 31 sign, 32 to 63 encrypt, 64 to 79 are the
    // IV. Both sides must cut in this order.
    std::vector<uint8_t> bytes = PSha256(secret, seed, k.signing.size() + k.encrypting.size() + k.iv.size());
    auto it = bytes.begin();
    std::copy_n(it, k.signing.size(), k.signing.begin());
    it += k.signing.size();
    std::copy_n(it, k.encrypting.size(), k.encrypting.begin());
    it += k.encrypting.size();
    std::copy_n(it, k.iv.size(), k.iv.begin());
    // Wipes the temporary copy in a way the compiler won't drop as a dead store.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return k;
}

std::array<uint8_t, kSymmetricSignatureSize> HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    std::array<uint8_t, kSymmetricSignatureSize> mac{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &len);
    return mac;
}

bool VerifyHmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data,
                      std::span<const uint8_t> signature) {
    // Must come first, as the comparison reads 32 bytes from signature whatever its size.
    if (signature.size() != kSymmetricSignatureSize)
        return false;
    auto mac = HmacSha256(key, data);
    return CRYPTO_memcmp(mac.data(), signature.data(), mac.size()) == 0;
}

bool AesCbcEncrypt(const SymmetricKeys& keys, std::span<uint8_t> data) { return AesCbc(keys, data, 1); }
bool AesCbcDecrypt(const SymmetricKeys& keys, std::span<uint8_t> data) { return AesCbc(keys, data, 0); }

std::vector<uint8_t> RandomBytes(size_t n) {
    std::vector<uint8_t> out(n);
    if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        return {};
    return out;
}

} // namespace wt::ua
