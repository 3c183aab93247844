// Server certificates and passwords against real node-opcua servers: the
// trust list in the certificate folder, a changed certificate, a password
// that would travel in clear text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/log.h"
#include "ua/ua_backend.h"
#include "ua_state_listener.h"
#include "ua_test_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wt::ua::MessageSecurityMode;

// Checks when the backend trusts a server's certificate and when it agrees to send a password,
// using node-opcua servers that the tests start, restart and give new certificates. The client
// begins with an empty certificate folder and retries in the background at short intervals. A test
// changes something, such as moving a certificate file, then waits for the connection state to
// follow. Log lines are collected as well, to show that repeated retries do not repeat a message.
// Data changes do not matter here, so this listener ignores them.
class Listener : public uatest::StateListener {
public:
    void onDataChange(int32_t, int32_t, const VARIANT&, FILETIME, uint32_t) override {}
    void onShutdown() override {}
};

// Lists a folder's entries. The error_code overloads turn a missing folder into an empty list
// instead of an exception, which matters because trusted/certs may not exist yet.
std::vector<fs::path> Files(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    return out;
}

class UaTrustInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink may be called from a backend thread while the test reads the log, hence the
        // mutex. It captures this, so TearDown must remove it before the fixture is destroyed.
        SetLogSink([this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_ += line + "\n";
        });
        pki_ = fs::temp_directory_path() / ("ua-trust-interop-" + std::to_string(getpid()));
        fs::remove_all(pki_);
        options_.client.pkiFolder = pki_.string();
        options_.client.securityMode = MessageSecurityMode::SignAndEncrypt;
        // Short retry delays let several attempts fit into the waits below, such as the one second
        // in the restart test.
        options_.reconnectMinMs = 100;
        options_.reconnectMaxMs = 300;
    }
    void TearDown() override {
        SetLogSink({});
        fs::remove_all(pki_);
    }
    std::string log() {
        std::lock_guard lock(logMutex_);
        return log_;
    }
    size_t countInLog(const std::string& part) {
        const std::string text = log();
        size_t n = 0;
        // Moves on by one character after a match, so overlapping matches count too.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    fs::path pki_;
    wt::ua::BackendOptions options_;
    std::mutex logMutex_;
    std::string log_;
};

// The channel's certificate under SignAndEncrypt, and on a None channel the
// certificate a password is encrypted with: the same trust list for both.
TEST_F(UaTrustInterop, AnUnknownCertificateIsRejectedUntilMovedToTrusted) {
    struct Case {
        const char* what;
        std::vector<std::string> serverArgs;
        MessageSecurityMode mode;
        bool withPassword;
    };
    for (const Case& c : {Case{"secured channel", {"--secure"}, MessageSecurityMode::SignAndEncrypt, false},
                          Case{"password on a None channel", {}, MessageSecurityMode::None, true}}) {
        SCOPED_TRACE(c.what);
        // Without this, the certificate trusted in the first case would still be trusted in the
        // second.
        fs::remove_all(pki_);
        uatest::TestServer server(c.serverArgs);
        ASSERT_TRUE(server.start());
        options_.client.endpointUrl = server.url();
        options_.client.securityMode = c.mode;
        // Credentials stay in options_ for later rounds, so the case with a password has to come
        // last.
        if (c.withPassword)
            options_.client.credentials = {"operator", "s3cret-pw"};
        // The log spans both cases, so only the growth from here on belongs to this one.
        const size_t loggedBefore = countInLog("is not trusted");
        Listener state;
        auto backend = wt::ua::MakeUaBackend(options_);
        ASSERT_TRUE(backend->connect(&state));
        ASSERT_TRUE(state.waitDown("is not trusted")) << state.reason();
        const auto rejected = Files(pki_ / "rejected/certs");
        ASSERT_EQ(rejected.size(), 1u) << state.reason();
        // The reason must name the target folder, since it tells the user how to accept the
        // server.
        EXPECT_NE(state.reason().find("move it to " + (pki_ / "trusted/certs").string()), std::string::npos)
            << state.reason();
        EXPECT_TRUE(Files(pki_ / "trusted/certs").empty());

        // rename() does not create the target folder; this call does nothing if it is already
        // there.
        fs::create_directories(pki_ / "trusted/certs");
        fs::rename(rejected[0], pki_ / "trusted/certs" / rejected[0].filename());
        // The backend is not told about the move: a later retry has to find the file by itself.
        EXPECT_TRUE(state.waitUp(5s)) << "the next retry connects: " << state.reason();
        EXPECT_EQ(countInLog("is not trusted") - loggedBefore, 1u)
            << "logged once however often it was retried:\n" << log();
    }
}

TEST_F(UaTrustInterop, AChangedCertificateIsRefusedAfterARestart) {
    uatest::TestServer server({"--secure"});
    ASSERT_TRUE(server.start());
    options_.client.endpointUrl = server.url();
    options_.client.trustOnFirstUse = true;
    Listener state;
    auto backend = wt::ua::MakeUaBackend(options_);
    ASSERT_TRUE(backend->connect(&state));
    ASSERT_TRUE(state.waitUp()) << state.reason();
    EXPECT_EQ(Files(pki_ / "trusted/certs").size(), 1u);
    EXPECT_NE(log().find("trusted on first use"), std::string::npos) << log();

    // Killed first, so the process is gone before its certificate folder is deleted. The next
    // start() reuses the port, so the endpoint URL stays valid and only the certificate differs.
    server.kill();
    server.forgetCertificate();
    ASSERT_TRUE(server.start());
    // The kill alone already takes the connection down, so the wait matches on the reason text to
    // see the refusal of the new certificate.
    ASSERT_TRUE(state.waitDown("server certificate changed")) << state.reason();
    EXPECT_EQ(Files(pki_ / "rejected/certs").size(), 1u);
    EXPECT_EQ(Files(pki_ / "trusted/certs").size(), 1u) << "trust on first use never replaces a certificate";
    // Here the timeout is the expected result: no retry within one second may connect.
    EXPECT_FALSE(state.waitUp(1s)) << "stays down while retried";
    EXPECT_EQ(countInLog("server certificate changed"), 1u) << log();
}

TEST_F(UaTrustInterop, AClearTextPasswordIsRefusedUnlessAllowedForTheServer) {
    uatest::TestServer server({"--clear-text-user"});
    ASSERT_TRUE(server.start());
    options_.client.endpointUrl = server.url();
    options_.client.securityMode = MessageSecurityMode::None;
    options_.client.credentials = {"operator", "s3cret-pw"};
    {
        Listener state;
        auto backend = wt::ua::MakeUaBackend(options_);
        ASSERT_TRUE(backend->connect(&state));
        EXPECT_TRUE(state.waitDown("would send the password unencrypted")) << state.reason();
    }
    // The password must not leak into the log, not even through the message about the refusal.
    EXPECT_EQ(log().find("s3cret-pw"), std::string::npos);

    options_.client.credentials.allowClearText = true;
    Listener state;
    auto backend = wt::ua::MakeUaBackend(options_);
    ASSERT_TRUE(backend->connect(&state));
    EXPECT_TRUE(state.waitUp()) << state.reason();
    // Allowing clear text still leaves one warning in the log.
    EXPECT_EQ(countInLog("is sent unencrypted"), 1u) << log();
}

} // namespace
