// Identity tokens: the password is encrypted with the server certificate as
// the token policy says, and never sent where nothing encrypts it unless allowed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "ua/chunks.h"
#include "ua/user_identity.h"

namespace {

using namespace wt::ua;

const char kBasic256Sha256[] = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// A fresh RSA key with a self-signed certificate for it, standing for the server's. The struct
// owns the key and frees it in the destructor, so it is passed by reference: a copy would free the
// same key twice.
struct KeyPair {
    EVP_PKEY* key = nullptr;
    std::string certificateDer;
    KeyPair() {
        key = EVP_RSA_gen(2048);
        X509* cert = X509_new();
        // The version is counted from zero, so 2 means X.509 version 3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // The offsets are seconds from now, which makes the certificate valid for one hour from
        // its creation.
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1,
                                   0);
        // Issuer and subject are the same name, as in any self-signed certificate. The signature
        // covers all the fields set so far, so signing has to come after them.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        // The first call, with no buffer, only returns the length. The second writes the bytes and
        // moves the pointer it is given past them, which is why it gets the separate variable p.
        int n = i2d_X509(cert, nullptr);
        certificateDer.resize(static_cast<size_t>(n));
        auto* p = reinterpret_cast<unsigned char*>(certificateDer.data());
        i2d_X509(cert, &p);
        X509_free(cert);
    }
    ~KeyPair() { EVP_PKEY_free(key); }
    // A 2048-bit key gives blocks of 256 bytes. Each is decrypted by itself and the plain parts
    // are joined in order, so data has to be a whole number of blocks.
    std::string decrypt(const std::string& data) const {
        std::string out;
        for (size_t off = 0; off < data.size(); off += 256) {
            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
            EVP_PKEY_decrypt_init(ctx);
            // Padding and digest have to match the algorithm the token names, RSA-OAEP with SHA-1;
            // with others the decryption fails.
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1());
            std::string block(256, '\0');
            // len goes in as the room in the block and comes back as the plain length, so only the
            // bytes really decrypted are appended.
            size_t len = block.size();
            EXPECT_GT(EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(block.data()), &len,
                                       reinterpret_cast<const unsigned char*>(data.data() + off), 256),
                      0);
            EVP_PKEY_CTX_free(ctx);
            out.append(block.data(), len);
        }
        return out;
    }
};

// Describes an endpoint with an unsecured channel that still has a certificate. It offers an
// anonymous token (type 0) and then a user name token (type 1) with the given policy; a test below
// relies on that order.
EndpointDescription Endpoint(const KeyPair& k, const std::string& tokenPolicy) {
    EndpointDescription e;
    e.securityPolicyUri = kPolicyNone;
    e.serverCertificate = k.certificateDer;
    e.userIdentityTokens = {{"anon", 0, ""}, {"user", 1, tokenPolicy}};
    return e;
}

// Fields of an encoded UserNameIdentityToken.
struct UserToken {
    std::string policyId, user, secret, algorithm;
};
// The strings have no names on the wire, so they must be read in exactly this order, each in its
// own statement.
UserToken Parse(const ExtensionObject& eo) {
    EXPECT_EQ(eo.typeId, NodeId::Numeric(0, kUserNameIdentityToken));
    Reader r(eo.body);
    UserToken t;
    t.policyId = r.string();
    t.user = r.string();
    t.secret = r.string();
    t.algorithm = r.string();
    return t;
}

TEST(UaIdentity, PasswordIsEncryptedWithTheServerCertificate) {
    KeyPair k;
    std::string nonce(32, 'n'), error;
    // Long enough to need two RSA blocks.
    std::string password(300, 'p');
    auto token = MakeIdentityToken(Endpoint(k, kBasic256Sha256), {"operator", password}, nonce, error);
    ASSERT_TRUE(token) << error;
    UserToken t = Parse(*token);
    EXPECT_EQ(t.policyId, "user");
    EXPECT_EQ(t.user, "operator");
    EXPECT_EQ(t.algorithm, "http://www.w3.org/2001/04/xmlenc#rsa-oaep");
    // The plain text is 4 + 300 + 32 = 336 bytes. OAEP with SHA-1 leaves 256 - 42 = 214 bytes in a
    // block, so it takes two blocks, 512 bytes in all.
    EXPECT_EQ(t.secret.size(), 512u);
    EXPECT_EQ(t.secret.find(password.substr(0, 16)), std::string::npos);

    std::string plain = k.decrypt(t.secret);
    uint32_t len;
    // The plain text starts with a four-byte length that counts the password and the nonce but not
    // itself, here 332. The nonce ties the secret to this session.
    std::memcpy(&len, plain.data(), 4);
    EXPECT_EQ(len, password.size() + nonce.size());
    EXPECT_EQ(plain.substr(4), password + nonce);
}

TEST(UaIdentity, PolicyChoiceAndErrors) {
    KeyPair k;
    std::string error;
    // Anonymous without a user name.
    auto anon = MakeIdentityToken(Endpoint(k, kBasic256Sha256), {}, "", error);
    ASSERT_TRUE(anon);
    EXPECT_EQ(anon->typeId, NodeId::Numeric(0, kAnonymousIdentityToken));


    // No user name policy, an unknown policy, a broken certificate: refused,
    // and the error never shows the password.
    EndpointDescription anonOnly = Endpoint(k, kBasic256Sha256);
    // Drops the last entry, the user name token, so only the anonymous one is left to choose from.
    anonOnly.userIdentityTokens.pop_back();
    EndpointDescription unknown = Endpoint(k, "http://example.org/Policy#Rot13");
    EndpointDescription broken = Endpoint(k, kBasic256Sha256);
    broken.serverCertificate = "junk";
    for (const auto& e : {anonOnly, unknown, broken}) {
        // Emptied in each round, so that the message checked below comes from this call and not
        // from the one before.
        error.clear();
        EXPECT_FALSE(MakeIdentityToken(e, {"u", "hunter2"}, "nonce", error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find("hunter2"), std::string::npos);
    }
}

TEST(UaIdentity, APasswordThatNothingEncryptsIsRefusedUnlessAllowed) {
    KeyPair k;
    constexpr auto kNone = MessageSecurityMode::None, kSign = MessageSecurityMode::Sign,
                   kEncrypt = MessageSecurityMode::SignAndEncrypt;
    // Each row gives the channel's mode, the token policies on offer and whether the user allows
    // clear text, then the outcome. In "the channel encrypts" the token itself holds the plain
    // password, yet inClear is false because the channel hides it.
    struct Case {
        const char* name;
        MessageSecurityMode channel;
        std::vector<UserTokenPolicy> policies;
        bool allow;
        const char* policyId; // nullptr: refused
        bool inClear;
    } cases[] = {
        {"empty policy on a None channel", kNone, {{"p", 1, ""}}, false, nullptr, false},
        {"None policy on a None channel", kNone, {{"p", 1, kPolicyNone}}, false, nullptr, false},
        {"None policy on a signed channel", kSign, {{"p", 1, kPolicyNone}}, false, nullptr, false},
        {"allowed for the server", kNone, {{"p", 1, kPolicyNone}}, true, "p", true},
        {"the channel encrypts", kEncrypt, {{"p", 1, kPolicyNone}}, false, "p", false},
        {"empty policy takes the channel's", kEncrypt, {{"p", 1, ""}}, false, "p", false},
        {"an encrypting policy is preferred", kNone, {{"clear", 1, kPolicyNone}, {"enc", 1, kBasic256Sha256}}, true,
         "enc", false},
    };
    for (const Case& c : cases) {
        EndpointDescription e = Endpoint(k, "");
        e.securityMode = static_cast<int32_t>(c.channel);
        // The channel's policy has to go with its mode, because a token policy left empty takes
        // the channel's: with SignAndEncrypt the password is then encrypted in the token too.
        e.securityPolicyUri = c.channel == kNone ? kPolicyNone : kBasic256Sha256;
        e.userIdentityTokens = c.policies;
        UserCredentials user{"u", "hunter2", c.allow};
        std::string error;
        // Starts as the opposite of what is expected, so the check below passes only if the call
        // really sets it.
        bool inClear = !c.inClear;
        auto token = MakeIdentityToken(e, user, std::string(32, 'n'), error, &inClear);
        if (!c.policyId) {
            EXPECT_FALSE(token) << c.name;
            EXPECT_NE(error.find("unencrypted"), std::string::npos) << c.name << ": " << error;
            EXPECT_EQ(error.find("hunter2"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(token) << c.name << ": " << error;
        UserToken t = Parse(*token);
        EXPECT_EQ(t.policyId, c.policyId) << c.name;
        EXPECT_EQ(inClear, c.inClear) << c.name;
        // Checks both directions at once: a readable secret must come without an algorithm, and an
        // encrypted one must name its algorithm.
        EXPECT_EQ(t.secret == "hunter2", t.algorithm.empty()) << c.name << ": plain exactly when not encrypted";
    }
}

} // namespace
