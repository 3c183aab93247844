// Basic256Sha256 asymmetric primitives: RSA-OAEP (SHA-1) encryption in
// blocks, RSA PKCS#1 v1.5 SHA-256 signatures, certificate thumbprints.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

using EVP_PKEY = struct evp_pkey_st;

namespace wt::ua {

constexpr size_t kThumbprintSize = 20;
constexpr size_t kOaepSha1Overhead = 42;

class RsaKey {
public:
    RsaKey() = default;
    // Takes ownership of key (may be null).
    explicit RsaKey(EVP_PKEY* key);
    // Public key of a DER certificate; empty key when unreadable or not RSA.
    static RsaKey FromCertificate(std::span<const uint8_t> certificateDer);

    explicit operator bool() const { return key_ != nullptr; }
    EVP_PKEY* get() const { return key_.get(); }
    size_t sizeBytes() const; // modulus length
    size_t plainBlockSize() const { return sizeBytes() - kOaepSha1Overhead; }

private:
    std::shared_ptr<EVP_PKEY> key_;
};

// Encrypted length for a plain text of n bytes (n a multiple of the plain block).
size_t RsaOaepCipherSize(const RsaKey& key, size_t n);
std::optional<std::vector<uint8_t>> RsaOaepEncrypt(const RsaKey& publicKey, std::span<const uint8_t> plain);
std::optional<std::vector<uint8_t>> RsaOaepDecrypt(const RsaKey& privateKey, std::span<const uint8_t> cipher);

std::optional<std::vector<uint8_t>> RsaSha256Sign(const RsaKey& privateKey, std::span<const uint8_t> data);
bool RsaSha256Verify(const RsaKey& publicKey, std::span<const uint8_t> data, std::span<const uint8_t> signature);

// What is checked of a server certificate (beyond it being the one the
// endpoint names, which the channel checks): it parses, holds an RSA key of
// 2048 to 4096 bits and is valid now.  Empty when fine, else the reason.
// Whether it is trusted is CheckServerTrust's concern.
std::string ServerCertificateProblem(std::span<const uint8_t> certificateDer);

// SHA-1 of the DER certificate.
std::array<uint8_t, kThumbprintSize> CertificateThumbprint(std::span<const uint8_t> certificateDer);

} // namespace wt::ua
