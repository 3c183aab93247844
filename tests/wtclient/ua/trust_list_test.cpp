// The trust list of server certificates in the certificate folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include "platform/log.h"
#include "ua/application_certificate.h"
#include "ua/trust_list.h"

namespace {

namespace fs = std::filesystem;
using namespace wt::ua;

// A certificate as a server would present it, made once per name in a
// process (RSA keys are slow to make).
const std::string& Cert(const std::string& name, const std::string& uri) {
    // Filled on first use. References into a std::map stay valid when more entries are added, so a
    // test can hold several certificates at once.
    static std::map<std::string, std::string> made;
    // The name alone is the key: a second call with the same name and another URI returns the
    // certificate made first.
    auto [it, added] = made.try_emplace(name);
    if (added) {
        const fs::path scratch = fs::temp_directory_path() / ("ua-trust-cert-" + std::to_string(getpid()));
        std::string error;
        auto cert = LoadOrCreateApplicationCertificate((scratch / name).string(), uri, error);
        EXPECT_TRUE(cert) << error;
        // A failure leaves an empty string in the map, and later calls return that without trying
        // again.
        it->second = cert ? cert->der : std::string();
        fs::remove_all(scratch);
    }
    return it->second;
}
const std::string& Plant() { return Cert("plant", "urn:plant:server"); }

class TrustList : public ::testing::Test {
protected:
    // The folder is removed first in case an earlier run left one. The pki folder itself is not
    // created, so each test starts without any trust list.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("ua-trust-" + std::to_string(getpid()));
        fs::remove_all(root_);
        pki_ = root_ / "pki";
        SetLogSink([this](const std::string& line) { log_ += line + "\n"; });
    }
    void TearDown() override {
        // The sink captures this fixture, so it must be taken out before the fixture is destroyed.
        SetLogSink({});
        fs::remove_all(root_);
    }
    // The values are the folder, the application URI expected of the server, its name, and whether
    // the first certificate is trusted on sight.
    TrustCheck Check(bool tofu = false) const { return {pki_.string(), "urn:plant:server", "plant", tofu}; }
    // Stored certificates are named after their thumbprint, so a test can work out the path from
    // the bytes alone.
    fs::path Rejected(const std::string& der) const { return pki_ / "rejected/certs" / (ThumbprintText(der) + ".der"); }
    fs::path Trusted(const std::string& der) const { return pki_ / "trusted/certs" / (ThumbprintText(der) + ".der"); }

    fs::path root_, pki_;
    std::string log_;
};

TEST_F(TrustList, AnUnknownCertificateIsRejectedUntilTheUserMovesItToTrusted) {
    const std::string& der = Plant();
    // An empty result means trusted; other text is the reason for the refusal, meant for the user.
    const std::string reason = CheckServerTrust(Check(), der);
    EXPECT_NE(reason.find("is not trusted"), std::string::npos) << reason;
    EXPECT_NE(reason.find("move it to " + (pki_ / "trusted/certs").string()), std::string::npos) << reason;
    ASSERT_TRUE(fs::exists(Rejected(der))) << reason;
    // A SHA-1 thumbprint has 20 bytes, which are 40 hex digits.
    EXPECT_EQ(ThumbprintText(der).size(), 40u);

    fs::create_directories(pki_ / "trusted/certs");
    // The new name has nothing to do with the thumbprint: the certificate must be recognized by
    // its content, not by its file name.
    fs::rename(Rejected(der), pki_ / "trusted/certs/accepted by hand.der");
    EXPECT_EQ(CheckServerTrust(Check(), der), "");
}

TEST_F(TrustList, TrustOnFirstUseStoresTheFirstCertificateAndRefusesAChangedOne) {
    const std::string& first = Plant();
    EXPECT_EQ(CheckServerTrust(Check(true), first), "");
    EXPECT_TRUE(fs::exists(Trusted(first)));
    EXPECT_NE(log_.find("trusted on first use"), std::string::npos) << log_;
    log_.clear();
    EXPECT_EQ(CheckServerTrust(Check(false), first), "") << "stays trusted with the setting off";
    // Nothing is logged this time, since the certificate was found in the folder and not trusted
    // anew.
    EXPECT_EQ(log_, "");

    // Another certificate for the same application: refused even with trust on first use.
    const std::string& changed = Cert("changed", "urn:plant:server");
    for (bool tofu : {true, false}) {
        const std::string reason = CheckServerTrust(Check(tofu), changed);
        EXPECT_NE(reason.find("server certificate changed"), std::string::npos) << reason;
        EXPECT_NE(reason.find(Trusted(first).string()), std::string::npos) << reason;
        EXPECT_TRUE(fs::exists(Rejected(changed)));
        EXPECT_FALSE(fs::exists(Trusted(changed)));
    }
    // A second server still gets its own first certificate trusted.
    const std::string& other = Cert("other", "urn:plant:other");
    // First use counts per application URI, so the certificate already stored for the plant server
    // does not stand in the way.
    EXPECT_EQ(CheckServerTrust({pki_.string(), "urn:plant:other", "other", true}, other), "");
}

TEST_F(TrustList, ACertificateOfAnotherApplicationOrWithoutUriIsRefused) {
    const std::string& der = Cert("elsewhere", "urn:somewhere:else");
    // Trust on first use is on, yet the URI in the certificate has to match before anything is
    // stored.
    const std::string reason = CheckServerTrust(Check(true), der);
    EXPECT_NE(reason.find("is for urn:somewhere:else, but the server is urn:plant:server"), std::string::npos)
        << reason;
    EXPECT_FALSE(fs::exists(pki_ / "trusted")) << "nothing trusted on first use";
    EXPECT_NE(CheckServerTrust(Check(true), "not a certificate"), "");
}

TEST_F(TrustList, PemAndUnreadableFilesInTheTrustedFolder) {
    const std::string& der = Plant();
    fs::create_directories(pki_ / "trusted/certs");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the check reads the folder.
    std::ofstream(pki_ / "trusted/certs/junk.der") << "junk";
    fs::create_directories(pki_ / "trusted/certs/a folder");
    EXPECT_NE(CheckServerTrust(Check(), der), "") << "junk trusts nothing";
    // The same certificate in PEM form.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_X509 moves the pointer it is given past the data, hence the separate p. The object it
    // returns belongs to the test and is freed below.
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(cert, nullptr);
    FILE* pem = std::fopen((pki_ / "trusted/certs/server.pem").c_str(), "w");
    ASSERT_NE(pem, nullptr);
    EXPECT_EQ(PEM_write_X509(pem, cert), 1);
    // Closing writes out the buffered text; before that the check could read an incomplete file.
    std::fclose(pem);
    X509_free(cert);
    // The junk file and the subfolder are still there, so they must be passed over without ending
    // the search.
    EXPECT_EQ(CheckServerTrust(Check(), der), "");
}

} // namespace
