// Basic256Sha256: key derivation, chunk signing/encryption and the
// application certificate.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ua/application_certificate.h"
#include "ua/binary_codec.h"
#include "ua/chunk_security.h"
#include "ua/chunks.h"
#include "ua/secure_channel.h"
#include "ua/security_settings.h"
#include "ua_server_settings.h"
#include "platform/registry.h"

namespace {

using namespace wt::ua;

// Fixed test data in place of random bytes: Bytes(3, 33) is 33, 40, 47. Values wrap at 256, and as
// 7 is odd the pattern repeats only after 256 bytes.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// P_SHA256 as OpenSSL's TLS 1.2 PRF computes it (an empty label).
std::vector<uint8_t> ReferencePrf(const std::vector<uint8_t>& secret, const std::vector<uint8_t>& seed, size_t n) {
    // An independent implementation, so that PSha256 isn't checked against itself. OSSL_PARAM
    // takes non-const pointers, hence the casts, though the inputs are just read.
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<uint8_t*>(seed.data()), seed.size()),
        OSSL_PARAM_construct_end()};
    std::vector<uint8_t> out(n);
    EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), n, params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

TEST(SecurityKeys, PSha256MatchesTheTlsPrfAndSplitsInOrder) {
    auto serverNonce = Bytes(32, 1), clientNonce = Bytes(32, 99);
    // SHA-256 yields 32 bytes per round. The lengths cover part of a round, exactly one, the 80
    // bytes that the keys need, and a last round that is used in part.
    for (size_t n : {1u, 32u, 80u, 100u})
        EXPECT_EQ(PSha256(serverNonce, clientNonce, n), ReferencePrf(serverNonce, clientNonce, n)) << n;
    auto all = ReferencePrf(serverNonce, clientNonce, 80);
    // The 80 bytes are split as 32 for signing, 32 for encrypting and 16 for the IV, hence the
    // offsets 0, 32 and 64. Both peers have to cut at the same places, or neither could open the
    // other's chunks.
    SymmetricKeys k = DeriveSymmetricKeys(serverNonce, clientNonce);
    EXPECT_TRUE(std::equal(k.signing.begin(), k.signing.end(), all.begin()));
    EXPECT_TRUE(std::equal(k.encrypting.begin(), k.encrypting.end(), all.begin() + 32));
    EXPECT_TRUE(std::equal(k.iv.begin(), k.iv.end(), all.begin() + 64));
    // The two directions use different keys.
    EXPECT_NE(DeriveSymmetricKeys(clientNonce, serverNonce).signing, k.signing);
}

// A plain MSG chunk: header, channel, token, sequence header, body.
std::vector<uint8_t> PlainChunk(const std::vector<uint8_t>& body) {
    // Header and ids take 24 bytes, so a 50-byte body gives a chunk of 74.
    std::vector<uint8_t> c;
    Writer w(c);
    w.bytes("MSGF", 4);
    w.u32(0);
    w.u32(7);  // channel
    w.u32(3);  // token
    w.u32(42); // sequence
    w.u32(9);  // request
    w.bytes(body.data(), body.size());
    // The size counts the whole chunk and is known only at the end, so it replaces the 0 written
    // at offset 4.
    auto size = static_cast<uint32_t>(c.size());
    std::memcpy(c.data() + 4, &size, 4);
    return c;
}

struct ModeCase {
    MessageSecurityMode mode;
    const char* name;
};
const ModeCase kModes[] = {{MessageSecurityMode::Sign, "Sign"},
                           {MessageSecurityMode::SignAndEncrypt, "SignAndEncrypt"}};

TEST(SymmetricChunks, RoundTripForEveryBodyLengthUpToTheChunkLimit) {
    SymmetricKeys keys = DeriveSymmetricKeys(Bytes(32, 5), Bytes(32, 6));
    constexpr size_t kChunk = 8192;
    for (const auto& m : kModes) {
        // The largest body that still fits into kChunk once signature and, when encrypting,
        // padding are added. One byte too many here would break the EXPECT_LE below.
        size_t maxBody = MaxSymmetricChunkBody(kChunk, m.mode);
        // 15, 16 and 17 lie around the AES block size, where the amount of padding jumps. 0 checks
        // that a chunk without a body still gets its signature.
        for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{100}, maxBody}) {
            SCOPED_TRACE(std::string(m.name) + " body " + std::to_string(n));
            auto body = Bytes(n, 33);
            auto plain = PlainChunk(body);
            // Securing and opening both work in place, so plain is kept for the comparison after
            // the round trip.
            auto chunk = plain;
            ASSERT_TRUE(SecureSymmetricChunk(chunk, m.mode, keys));
            EXPECT_LE(chunk.size(), kChunk);
            // Securing makes the chunk longer, so the size field at offset 4 has to be rewritten
            // to match what goes on the wire.
            uint32_t size;
            std::memcpy(&size, chunk.data() + 4, 4);
            EXPECT_EQ(size, chunk.size());
            if (m.mode == MessageSecurityMode::SignAndEncrypt) {
                // The headers before kSymmetricSecurityHeaderEnd stay in clear, as the receiver
                // needs the token to choose its keys. The rest has to fill whole AES blocks.
                EXPECT_EQ((chunk.size() - kSymmetricSecurityHeaderEnd) % kAesBlockSize, 0u);
                // Shorter bodies are left out because a few bytes could turn up in the ciphertext
                // by chance.
                if (n >= 16) {
                    EXPECT_EQ(std::search(chunk.begin(), chunk.end(), body.begin(), body.begin() + 16), chunk.end())
                        << "body visible in clear";
                }
            }
            // The result is the length of the plain chunk. The vector keeps its size, with the
            // remains of padding and signature behind len, so users have to take the first len
            // bytes.
            size_t len = OpenSymmetricChunk(chunk, m.mode, keys);
            ASSERT_EQ(len, plain.size());
            // This covers the size field as well: opening sets it back to the plain length, which
            // DecodeSecureChunk then reads.
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), chunk.begin()));
            SecureChunk decoded = DecodeSecureChunk(std::span(chunk).first(len));
            EXPECT_EQ(decoded.sequenceNumber, 42u);
            EXPECT_EQ(std::vector<uint8_t>(decoded.body.begin(), decoded.body.end()), body);
        }
        // Says that the maximum at kChunk + 1 is no smaller than at kChunk; the + 1 turns the
        // strict comparison into "at least".
        EXPECT_GT(MaxSymmetricChunkBody(kChunk + 1, m.mode) + 1, MaxSymmetricChunkBody(kChunk, m.mode));
    }
}

TEST(SymmetricChunks, AnyChangedByteWrongKeyOrCutChunkIsRefused) {
    SymmetricKeys keys = DeriveSymmetricKeys(Bytes(32, 5), Bytes(32, 6));
    // The same nonces swapped, which are the keys of the opposite direction. A chunk sent back to
    // its sender is thus refused too.
    SymmetricKeys other = DeriveSymmetricKeys(Bytes(32, 6), Bytes(32, 5));
    for (const auto& m : kModes) {
        SCOPED_TRACE(m.name);
        auto secured = PlainChunk(Bytes(50, 1));
        ASSERT_TRUE(SecureSymmetricChunk(secured, m.mode, keys));
        // Steps of 5 reach the clear headers, the body and the signature. The clear headers count
        // as well, since the signature covers them although they aren't encrypted.
        for (size_t i = 0; i < secured.size(); i += 5) {
            // A fresh copy for each attempt, because opening changes the chunk even when it fails.
            auto c = secured;
            c[i] ^= 0x01;
            EXPECT_THROW(OpenSymmetricChunk(c, m.mode, keys), DecodeError) << "byte " << i;
        }
        auto c = secured;
        EXPECT_THROW(OpenSymmetricChunk(c, m.mode, other), DecodeError);
        // Cutting 1 byte breaks the block alignment, while cutting 16 keeps it and has to be
        // noticed in another way. The last cut leaves 20 bytes, too few to hold a signature, so
        // the length must be checked before the signature's place is computed.
        for (size_t cut : {size_t{1}, size_t{16}, secured.size() - 20}) {
            c = secured;
            c.resize(c.size() - cut);
            EXPECT_THROW(OpenSymmetricChunk(c, m.mode, keys), DecodeError) << "cut " << cut;
        }
    }
}

TEST(AsymmetricChunks, RoundTripBetweenKeysOfBothPaddingForms) {
    RsaKey client(EVP_RSA_gen(2048));
    // A 3072-bit key encrypts in blocks of 384 bytes, so the padding can be longer than one size
    // byte can tell. The 2048-bit key has blocks of 256 bytes and gets by with one.
    RsaKey server(EVP_RSA_gen(3072)); // above 2048 bits: two padding size bytes
    // The header carries the certificate and thumbprint as plain bytes without parsing them, so
    // made-up ones will do. The keys are passed separately.
    auto cert = Bytes(600, 3);
    auto thumb = CertificateThumbprint(Bytes(10, 1));
    for (size_t n : {size_t{0}, size_t{1}, size_t{200}, size_t{1000}}) {
        SCOPED_TRACE(n);
        auto body = Bytes(n, 77);
        // The signature's length follows the sender's key and the block size the receiver's. From
        // client to server that is 256 and 384 bytes, on the way back 384 and 256, so mixing up
        // the two keys fails in one of the directions.
        for (auto [sender, receiver] : {std::pair{client, server}, std::pair{server, client}}) {
            std::vector<uint8_t> chunk;
            PutAsymmetricSecurityHeader(chunk, 0, kPolicyBasic256Sha256, cert, thumb);
            Writer w(chunk);
            w.u32(51);
            w.u32(1);
            w.bytes(body.data(), body.size());
            // Encryption starts where the security header ends. That position has to be known
            // before the chunk is secured, as the sequence header and body behind it are still in
            // clear at this point.
            AsymmetricSecurityHeader before = DecodeAsymmetricSecurityHeader(chunk);
            ASSERT_TRUE(SecureAsymmetricChunk(chunk, before.end, sender, receiver));
            EXPECT_EQ((chunk.size() - before.end) % receiver.sizeBytes(), 0u);
            // The security header stays readable after encryption: the receiver needs the sender's
            // certificate and its own thumbprint from it before it can decrypt.
            AsymmetricSecurityHeader h = DecodeAsymmetricSecurityHeader(chunk);
            EXPECT_EQ(h.policyUri, kPolicyBasic256Sha256);
            EXPECT_EQ(h.senderCertificate, std::string(cert.begin(), cert.end()));
            EXPECT_EQ(h.receiverThumbprint.size(), kThumbprintSize);
            auto tampered = chunk;
            // The changed byte lies in the first encrypted block. Whether decryption or the
            // signature check notices it, the caller sees a DecodeError.
            tampered[h.end + 3] ^= 0x80;
            EXPECT_THROW(OpenAsymmetricChunk(tampered, h.end, receiver, sender), DecodeError);
            auto copy = chunk; // opening works in place
            EXPECT_THROW(OpenAsymmetricChunk(copy, h.end, receiver, receiver), DecodeError); // wrong signer
            // This comes last because it replaces the ciphertext in chunk, which the two refused
            // attempts above had copied.
            size_t len = OpenAsymmetricChunk(chunk, h.end, receiver, sender);
            SecureChunk decoded = DecodeSecureChunk(std::span(chunk).first(len));
            EXPECT_EQ(decoded.policyUri, kPolicyBasic256Sha256);
            EXPECT_EQ(decoded.sequenceNumber, 51u);
            EXPECT_EQ(std::vector<uint8_t>(decoded.body.begin(), decoded.body.end()), body);
        }
    }
}

class PkiFolder : public ::testing::Test {
protected:
    // The process id and test name keep parallel runs apart. The folder isn't created here: making
    // it, with the right permissions, is part of what the tests check.
    std::string dir = (std::filesystem::temp_directory_path() /
                       ("uasec_pki_" + std::to_string(getpid()) + "_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                          .string();
    void TearDown() override { std::filesystem::remove_all(dir); }
};

// The mask drops the file type bits that stat reports along with the permissions.
mode_t ModeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST_F(PkiFolder, CertificateIsCreatedOnceWithTheUriAndAnOwnerOnlyKey) {
    std::string error;
    auto first = LoadOrCreateApplicationCertificate(dir, "urn:test:client", error);
    ASSERT_TRUE(first) << error;
    // Both levels are checked: the folder keeps other users from reaching the key, and the file's
    // own mode still holds if the folder's is changed later.
    EXPECT_EQ(ModeOf(dir + "/private"), 0700u);
    EXPECT_EQ(ModeOf(dir + "/private/key.pem"), 0600u);

    // d2i_X509 moves the pointer it is given past the certificate, so it gets p and not the
    // vector's own data pointer.
    const auto* p = reinterpret_cast<const unsigned char*>(first->der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(first->der.size()));
    ASSERT_TRUE(cert);
    // The returned names are a separate copy owned by the caller, hence the GENERAL_NAMES_free
    // besides X509_free.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_TRUE(names);
    std::string uri;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        // OPC UA expects the application URI among the alternative names, where it is compared
        // with the one the client states. The text is taken with its length, as ASN.1 strings need
        // not end in a zero byte.
        if (n->type == GEN_URI)
            uri.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.uniformResourceIdentifier)),
                       static_cast<size_t>(ASN1_STRING_length(n->d.uniformResourceIdentifier)));
    }
    GENERAL_NAMES_free(names);
    X509_free(cert);
    EXPECT_EQ(uri, "urn:test:client");

    // The second call has to load what the first one stored. A newly made certificate would have
    // another key and so other bytes.
    auto again = LoadOrCreateApplicationCertificate(dir, "urn:test:client", error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->der, first->der);
    // Signing with the loaded key and verifying with the first certificate proves that the key on
    // disk belongs to that certificate, which comparing the DER bytes alone wouldn't show.
    auto sig = RsaSha256Sign(again->privateKey, Bytes(10, 1));
    ASSERT_TRUE(sig);
    EXPECT_TRUE(RsaSha256Verify(RsaKey::FromCertificate(std::span(
                                    reinterpret_cast<const uint8_t*>(first->der.data()), first->der.size())),
                                Bytes(10, 1), *sig));
}

TEST_F(PkiFolder, ConcurrentFirstUsesShareOneCertificate) {
    // The vector has its full size before the threads start, so the references they hold stay
    // valid, and each thread writes to its own element.
    std::vector<std::string> ders(4);
    std::vector<std::thread> threads;
    for (auto& der : ders)
        threads.emplace_back([&] {
            std::string error;
            // Neither "nested" nor its parent exists yet, so the threads race for creating the
            // folders as well as for the key and certificate.
            auto c = LoadOrCreateApplicationCertificate(dir + "/nested/pki", "urn:c", error);
            // A failure stores its message, which then differs from the other threads'
            // certificates and is shown by the comparison.
            der = c ? c->der : error;
        });
    for (auto& t : threads)
        t.join();
    for (const auto& der : ders)
        EXPECT_EQ(der, ders[0]);
    std::string error;
    // Four equal error messages would pass the loop above. Loading once more makes sure that
    // ders[0] is a real certificate and the one that stayed on disk.
    auto loaded = LoadOrCreateApplicationCertificate(dir + "/nested/pki", "urn:c", error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->der, ders[0]);
}

TEST_F(PkiFolder, BrokenOrHalfStoredCertificateIsReportedNotReplaced) {
    std::string error;
    ASSERT_TRUE(LoadOrCreateApplicationCertificate(dir, "urn:a", error)) << error;
    // This folder lies beside dir, where TearDown doesn't reach, so the test removes it itself.
    std::string other = dir + "_other";
    ASSERT_TRUE(LoadOrCreateApplicationCertificate(other, "urn:b", error)) << error;
    // Now the certificate of urn:b stands next to the key of urn:a. Each file can be read on its
    // own, so just a comparison of the two public keys reveals the mix-up.
    std::filesystem::copy_file(other + "/own/cert.der", dir + "/own/cert.der",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove_all(other);
    // Emptied so that the text checked below comes from this call.
    error.clear();
    EXPECT_FALSE(LoadOrCreateApplicationCertificate(dir, "urn:a", error));
    EXPECT_NE(error.find("does not match"), std::string::npos) << error;

    // A certificate without its key looks like a half-finished first use. It must not be taken as
    // a reason to start over: a new certificate would give the client a new identity, unknown to
    // servers that trust the old one.
    std::filesystem::remove(dir + "/private/key.pem");
    error.clear();
    EXPECT_FALSE(LoadOrCreateApplicationCertificate(dir, "urn:a", error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::exists(dir + "/own/cert.der"));
}

// Self-signed certificate; validity from now + fromSeconds to now + toSeconds.
std::vector<uint8_t> MakeCertificate(int bits, long fromSeconds, long toSeconds, RsaKey* keyOut = nullptr) {
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    X509* cert = X509_new();
    // The version field counts from 0, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Both times are relative to now, and negative seconds lie in the past: -7200 to -3600 makes a
    // certificate that expired an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(cert), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert), toSeconds);
    X509_set_pubkey(cert, key);
    // Signing has to come last, since the signature covers all the fields set above.
    X509_sign(cert, key, EVP_sha256());
    // With a null pointer i2d_X509 allocates the buffer itself, and it has to be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    std::vector<uint8_t> out(der, der + len);
    OPENSSL_free(der);
    X509_free(cert);
    // The certificate holds its own reference to the key, so this one is still ours after
    // X509_free. It passes to the RsaKey if the caller wants it and is freed otherwise.
    if (keyOut)
        *keyOut = RsaKey(key);
    else
        EVP_PKEY_free(key);
    return out;
}

TEST(ServerCertificate, KeySizeValidityAndFormAreChecked) {
    // Each refused certificate has a single defect, so the reason has to name that one. Bytes(300,
    // 0x30) starts 0x30, 0x37, which looks like a DER sequence of 55 bytes, but no certificate
    // follows.
    const struct {
        std::vector<uint8_t> der;
        const char* problem; // part of the reason; "" when accepted
    } cases[] = {
        {MakeCertificate(2048, -60, 3600), ""},
        {MakeCertificate(1024, -60, 3600), "1024 bits"},
        {MakeCertificate(2048, -7200, -3600), "expired"},
        {MakeCertificate(2048, 3600, 7200), "not valid yet"},
        {Bytes(300, 0x30), "cannot be read"},
    };
    for (const auto& c : cases) {
        std::string problem = ServerCertificateProblem(c.der);
        if (*c.problem == 0)
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

// One-shot opc.tcp peer on loopback: acknowledges the Hello, reads the
// OPN request and answers with the reply that make() builds.
class FakeServer {
public:
    // The socket listens before the constructor returns, so a client can connect at once without
    // waiting for the thread. make is copied into the thread, but what it refers to must outlive
    // the server.
    explicit FakeServer(std::function<std::vector<uint8_t>()> make) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 1);
        // The port was left at 0, which lets the system choose a free one; getsockname tells
        // which.
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, make] {
            // Without this limit a client that fails before connecting would leave the thread in
            // accept, and the destructor's join would wait forever.
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return; // the client never came
            int c = accept(listen_, nullptr, nullptr);
            // The same 5 seconds bound each read, for a client that connects and then falls
            // silent.
            timeval t{5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            // 28 bytes in all: the 8-byte header and five 32-bit numbers, namely protocol version
            // 0, receive and send buffers of 65536 bytes (0, 0, 1, 0), and 0 for the message size
            // and chunk count, which means no limit.
            std::vector<uint8_t> ack = {'A', 'C', 'K', 'F', 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                        0,   0,   1,   0,   0,  0, 0, 0, 0, 0, 0, 0};
            // The first chunk is the Hello and the second the OPN request. Their contents aren't
            // looked at, so the reply doesn't depend on what the client asked.
            if (readChunk(c) && write(c, ack.data(), ack.size()) == ssize_t(ack.size()) && readChunk(c)) {
                auto reply = make();
                (void)!write(c, reply.data(), reply.size());
            }
            // Our end of the stream is closed first, then whatever the client still sends is read
            // until it closes or the time limit passes. Closing with unread data could reset the
            // connection and cost the client the reply.
            shutdown(c, SHUT_WR);
            char b;
            while (read(c, &b, 1) > 0) {
            }
            close(c);
        });
    }
    ~FakeServer() {
        // The thread uses listen_, so it has to end before the socket is closed.
        thread_.join();
        close(listen_);
    }
    uint16_t port() const { return port_; }

private:
    static bool readChunk(int fd) {
        uint8_t h[8];
        if (recv(fd, h, 8, MSG_WAITALL) != 8)
            return false;
        // The size counts the 8 header bytes already read, so a chunk of 28 leaves 20 to fetch.
        // MSG_WAITALL makes recv wait for the full amount although TCP may deliver it in pieces.
        uint32_t size;
        std::memcpy(&size, h + 4, 4);
        std::vector<uint8_t> rest(size - 8);
        return recv(fd, rest.data(), rest.size(), MSG_WAITALL) == ssize_t(rest.size());
    }
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST(SecuredChannel, OpenReplyIsCheckedAgainstTheEndpointAndOurCertificate) {
    RsaKey clientKey, serverKey, otherKey;
    auto clientCert = MakeCertificate(2048, -60, 3600, &clientKey);
    auto serverCert = MakeCertificate(2048, -60, 3600, &serverKey);
    auto otherCert = MakeCertificate(2048, -60, 3600, &otherKey);
    // Each refused reply passes the other checks. "other sender" is properly signed with the key
    // of the certificate it shows, so comparing that certificate with the endpoint's is what
    // refuses it. "forged signature" shows the right certificate, but another key has signed.
    const struct {
        const char* name;
        const std::vector<uint8_t>* sender;
        const std::vector<uint8_t>* receiver; // thumbprint of
        const RsaKey* signer;
        const char* reason; // nullptr: accepted
    } cases[] = {
        {"good", &serverCert, &clientCert, &serverKey, nullptr},
        {"other sender", &otherCert, &clientCert, &otherKey, "differs from the endpoint"},
        {"not for us", &serverCert, &otherCert, &serverKey, "not meant for our certificate"},
        {"forged signature", &serverCert, &clientCert, &otherKey, "signature invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The function runs on the server's thread and refers to c and the keys, which live until
        // the server is destroyed at the end of the round.
        FakeServer server([&] {
            std::vector<uint8_t> reply;
            PutAsymmetricSecurityHeader(reply, 5, kPolicyBasic256Sha256, *c.sender,
                                        CertificateThumbprint(*c.receiver));
            // Taken before the sequence header is written, as encryption starts right behind the
            // security header.
            size_t end = reply.size();
            Writer w(reply);
            w.u32(1);
            w.u32(1);
            w.bytes("reply", 5);
            // Encrypted for clientKey in every case, even "not for us". The client could thus
            // decrypt that reply, and the thumbprint alone has to make it refuse.
            EXPECT_TRUE(SecureAsymmetricChunk(reply, end, *c.signer, clientKey));
            return reply;
        });
        SecureChannel channel(TransportLimits{});
        // The security has to be in place before connecting, as the Open request sent below is
        // already signed and encrypted with it.
        ASSERT_TRUE(channel.setSecurity({MessageSecurityMode::SignAndEncrypt,
                                         std::string(clientCert.begin(), clientCert.end()), clientKey,
                                         std::string(serverCert.begin(), serverCert.end())}));
        std::string url = "opc.tcp://127.0.0.1:" + std::to_string(server.port());
        // connect returns the error text, so an empty string means success.
        ASSERT_EQ(channel.connect(*ParseEndpointUrl(url), url, 2000), "");
        const uint8_t request[] = {1, 2, 3};
        ASSERT_TRUE(channel.send(MessageType::Open, 1, request));
        InboundMessage msg;
        std::string reason;
        bool ok = channel.receive(msg, reason);
        if (!c.reason) {
            ASSERT_TRUE(ok) << reason;
            EXPECT_EQ(std::string(msg.body.begin(), msg.body.end()), "reply");
        } else {
            // The reason is checked along with the failure, since a timeout or a broken connection
            // would make receive fail too.
            EXPECT_FALSE(ok);
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
        // Closing our side ends the server thread's read loop, so that the join in ~FakeServer
        // doesn't have to wait for the time limit.
        channel.shutdown();
    }
}

TEST(SecuritySettings, ModeNamesParseAndAnUnknownModeRefusesTheConnection) {
    // Upper and lower case don't matter, but blanks do: "Sign " is refused. nullopt differs from
    // None on purpose of the caller: a mistyped mode must stop the connection and not silently
    // open it without security.
    const std::pair<const char*, std::optional<MessageSecurityMode>> cases[] = {
        {"", MessageSecurityMode::None},
        {"None", MessageSecurityMode::None},
        {"sign", MessageSecurityMode::Sign},
        {"SignAndEncrypt", MessageSecurityMode::SignAndEncrypt},
        {"Encrypt", std::nullopt},
        {"Sign ", std::nullopt},
    };
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(ParseSecurityMode(text), mode) << text;

    std::string home = (std::filesystem::temp_directory_path() / "uasec-settings-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string itself, which is why it gets writable data.
    ASSERT_NE(mkdtemp(home.data()), nullptr);
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"PONTYX_HOME", "XDG_CONFIG_HOME"}) {
        const char* v = std::getenv(name);
        // The value is copied because setenv may invalidate the pointer that getenv returned.
        // nullopt records a variable that wasn't set, so that it is unset again at the end and not
        // left empty.
        saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        setenv(name, home.c_str(), 1);
    }
    // Comes after the variables have changed, so that values read earlier in this process don't
    // show through. The reset at the end does the same for the tests that follow.
    registry::ResetCache();
    ClientConfig config;
    const std::string server = "opc.tcp://127.0.0.1:4841/plant";
    EXPECT_TRUE(LoadSecuritySettings(config, server)); // nothing set: None, as before
    EXPECT_EQ(config.securityMode, MessageSecurityMode::None);
    EXPECT_FALSE(config.trustOnFirstUse);
    EXPECT_FALSE(config.credentials.allowClearText);
    // These four go to the program's own key and so apply to every server that has no settings of
    // its own.
    registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, "OpcUaSecurityMode", "SignAndEncrypt");
    registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, "OpcUaPkiFolder", "certs/pki");
    registry::WriteDword(RegistryRoot::LocalMachine, kProgramRegistryKey, "OpcUaTrustOnFirstUse", 1);
    registry::WriteDword(RegistryRoot::LocalMachine, kProgramRegistryKey, "OpcUaAllowClearTextPassword", 1);
    EXPECT_TRUE(LoadSecuritySettings(config, server));
    EXPECT_EQ(config.securityMode, MessageSecurityMode::SignAndEncrypt);
    EXPECT_EQ(config.pkiFolder, "certs/pki");
    EXPECT_TRUE(config.trustOnFirstUse);
    // The global value is 1 and still has no effect: sending a password in clear has to be allowed
    // for each server by name.
    EXPECT_FALSE(config.credentials.allowClearText) << "clear text is allowed per server only";

    // The server's own key is derived from its URL. What it holds goes before the global value, so
    // Sign replaces SignAndEncrypt.
    const std::string own = wt::UaServerSettingsKey(server);
    registry::WriteString(RegistryRoot::LocalMachine, own, "OpcUaSecurityMode", "Sign");
    registry::WriteDword(RegistryRoot::LocalMachine, own, "OpcUaAllowClearTextPassword", 1);
    // config still holds the values of the previous load, so this also checks that a repeated load
    // overwrites them.
    EXPECT_TRUE(LoadSecuritySettings(config, server));
    EXPECT_EQ(config.securityMode, MessageSecurityMode::Sign);
    EXPECT_TRUE(config.credentials.allowClearText);
    ClientConfig other;
    // Same host but another port, which counts as another server and gets neither the Sign mode
    // nor the clear text permission.
    EXPECT_TRUE(LoadSecuritySettings(other, "opc.tcp://127.0.0.1:4842"));
    EXPECT_EQ(other.securityMode, MessageSecurityMode::SignAndEncrypt) << "another server keeps the global mode";
    EXPECT_FALSE(other.credentials.allowClearText);

    registry::WriteString(RegistryRoot::LocalMachine, own, "OpcUaSecurityMode", "Encrypt");
    // The global mode is still valid, yet it isn't used as a substitute. The server's own entry is
    // wrong, and false tells the caller not to connect.
    EXPECT_FALSE(LoadSecuritySettings(config, server));
    std::filesystem::remove_all(home);
    for (const auto& [name, value] : saved) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    registry::ResetCache();
}

} // namespace
