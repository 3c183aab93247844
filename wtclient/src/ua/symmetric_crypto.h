// Basic256Sha256 symmetric primitives: P_SHA256 key derivation,
// HMAC-SHA256 signatures and AES-256-CBC without padding.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace wt::ua {

constexpr char kPolicyBasic256Sha256[] = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
constexpr size_t kSecureNonceSize = 32;
constexpr size_t kSymmetricKeySize = 32;
constexpr size_t kSymmetricSignatureSize = 32;
constexpr size_t kAesBlockSize = 16;

struct SymmetricKeys {
    std::array<uint8_t, kSymmetricKeySize> signing{};
    std::array<uint8_t, kSymmetricKeySize> encrypting{};
    std::array<uint8_t, kAesBlockSize> iv{};
};

// P_SHA256(secret, seed) truncated to length bytes.
std::vector<uint8_t> PSha256(std::span<const uint8_t> secret, std::span<const uint8_t> seed, size_t length);
// Keys a party sends with: secret is the other party's nonce, seed its own.
SymmetricKeys DeriveSymmetricKeys(std::span<const uint8_t> secret, std::span<const uint8_t> seed);

std::array<uint8_t, kSymmetricSignatureSize> HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data);
// Constant-time comparison of the HMAC of data with signature.
bool VerifyHmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data,
                      std::span<const uint8_t> signature);

// In place; data.size() must be a multiple of 16 (false otherwise or on
// an OpenSSL failure).
bool AesCbcEncrypt(const SymmetricKeys& keys, std::span<uint8_t> data);
bool AesCbcDecrypt(const SymmetricKeys& keys, std::span<uint8_t> data);

// Cryptographically random bytes; empty on failure.
std::vector<uint8_t> RandomBytes(size_t n);

} // namespace wt::ua
