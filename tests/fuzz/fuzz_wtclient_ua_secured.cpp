// Secured chunks from a server: signature check, decryption and padding
// removal (symmetric Sign, SignAndEncrypt; asymmetric OPN), then decoding.
// The first byte picks the kind; the keys are fixed.
#include <cstddef>
#include <cstdint>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <vector>

#include "ua/chunk_security.h"

namespace {
std::vector<uint8_t> Fill(uint8_t first) {
    std::vector<uint8_t> v(32);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wt::ua;
    static const SymmetricKeys keys = DeriveSymmetricKeys(Fill(1), Fill(33));
    static const RsaKey local(EVP_RSA_gen(2048));
    static const RsaKey remote(EVP_RSA_gen(2048));
    if (size < 1)
        return 0;
    std::vector<uint8_t> chunk(data + 1, data + size);
    try {
        size_t n = 0;
        switch (data[0] % 3) {
        case 0: n = OpenSymmetricChunk(chunk, MessageSecurityMode::Sign, keys); break;
        case 1: n = OpenSymmetricChunk(chunk, MessageSecurityMode::SignAndEncrypt, keys); break;
        default: {
            AsymmetricSecurityHeader h = DecodeAsymmetricSecurityHeader(chunk);
            n = OpenAsymmetricChunk(chunk, h.end, local, remote);
        }
        }
        DecodeSecureChunk(std::span<const uint8_t>(chunk).first(n));
    } catch (const DecodeError&) {
    }
    return 0;
}
