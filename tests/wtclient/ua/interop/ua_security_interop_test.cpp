// Basic256Sha256 (Sign, SignAndEncrypt) against a real node-opcua server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/log.h"
#include "ua/client.h"
#include "ua/ua_backend.h"
#include "ua_state_listener.h"
#include "ua_test_server.h"

namespace {

using namespace std::chrono_literals;
using wt::ua::MessageSecurityMode;

// Runs the client against a live node-opcua server, once with signed and once with signed and
// encrypted messages. One server process serves the whole suite, while each test starts from an
// empty client certificate folder and accepts the server's certificate on first use. Backend
// callbacks store good numeric values under a mutex, and the test thread sleeps on a condition
// variable until the value it needs has arrived. A write is therefore judged by the value the
// server sends back through the subscription, not just by the call's result.
class Values : public uatest::StateListener {
public:
    void onDataChange(int32_t, int32_t item, const VARIANT& value, FILETIME, uint32_t quality) override {
        {
            std::lock_guard lock(m_);
            VARIANT d;
            VariantInit(&d);
            // Quality 192 is good; other qualities and values that do not convert to a double are
            // dropped. A VT_R8 owns no memory, so d needs no VariantClear.
            if (quality == 192 && VariantChangeType(&d, &value, 0, VT_R8) == S_OK)
                seen_.push_back({item, d.dblVal});
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        cv_.notify_all();
    }
    void onShutdown() override {}
    // Searches the whole history, so a value that came before the call, or was replaced since,
    // still counts.
    bool waitFor(int32_t item, double v) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 10s, [&] {
            return std::any_of(seen_.begin(), seen_.end(), [&](auto& s) { return s.first == item && s.second == v; });
        });
    }
    bool waitAny(int32_t item) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 10s, [&] {
            return std::any_of(seen_.begin(), seen_.end(), [&](auto& s) { return s.first == item; });
        });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<int32_t, double>> seen_;
};

std::string Id(const std::string& path) { return "ns=2;s=" + path; }

class UaSecurityInterop : public ::testing::TestWithParam<MessageSecurityMode> {
protected:
    // Runs once for both modes, so values written in one mode are still on the server in the next.
    static void SetUpTestSuite() {
        SetLogSink([](const std::string& line) { fprintf(stderr, "log: %s\n", line.c_str()); });
        server_ = new uatest::TestServer({"--secure"});
        ASSERT_TRUE(server_->start()) << "node-opcua test server did not start";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // Stops the test here if the shared server did not start or has exited.
        ASSERT_TRUE(server_->running());
        options_.client.endpointUrl = server_->url();
        options_.client.securityMode = GetParam();
        options_.client.pkiFolder = pki_;
        // The folder is new for each test, so the server's certificate is unknown and would be
        // rejected without this.
        options_.client.trustOnFirstUse = true;
    }
    void TearDown() override { std::filesystem::remove_all(pki_); }

    static uatest::TestServer* server_;
    // Process id and mode keep the folders of parallel runs apart.
    std::string pki_ = (std::filesystem::temp_directory_path() /
                        ("uasec-client-pki-" + std::to_string(getpid()) + "-" +
                         std::to_string(static_cast<int>(GetParam()))))
                           .string();
    wt::ua::BackendOptions options_;
};
uatest::TestServer* UaSecurityInterop::server_ = nullptr;

TEST_P(UaSecurityInterop, BrowseReadSubscribeAndWriteOverTheSecuredChannel) {
    Values rec;
    auto b = wt::ua::MakeUaBackend(options_);
    ASSERT_TRUE(b->connect(&rec));
    ASSERT_TRUE(rec.waitUp()) << rec.reason();
    struct stat st{};
    // Checked only once the connection is up, when the client must have its key. The mask drops
    // the file type bits, leaving owner read and write.
    ASSERT_EQ(stat((pki_ + "/private/key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto items = b->browseItems();
    for (const char* id : {"Plant.Types.Double", "Plant.Ramp", "Plant.Boiler1.Temp"})
        EXPECT_NE(std::find(items.begin(), items.end(), Id(id)), items.end()) << id;
    EXPECT_GT(items.size(), 30u);

    uint32_t rate = 50;
    float deadband = 0;
    ASSERT_TRUE(b->addGroup(1, rate, deadband));
    // The second argument is the item number that onDataChange reports back.
    ASSERT_TRUE(b->addItem(1, 1, Id("Plant.Ramp")));
    ASSERT_TRUE(b->addItem(1, 2, Id("Plant.Types.Double")));
    EXPECT_TRUE(rec.waitAny(1));
    EXPECT_TRUE(rec.waitAny(2));
    // The server outlives the mode, so each mode writes its own number; with the same one, the
    // value left by the earlier mode would satisfy the wait below.
    double written = 1234.5 + static_cast<int>(GetParam());
    ASSERT_TRUE(b->writeItem(1, 2, Variant::FromDouble(written).get()));
    EXPECT_TRUE(rec.waitFor(2, written));
}

TEST_P(UaSecurityInterop, RenewedTokenKeepsTheSessionWorking) {
    wt::ua::ClientConfig config = options_.client;
    config.channelLifetimeMs = 2500; // the server's minimum
    wt::ua::Client client(config);
    ASSERT_EQ(client.connect(), "");
    uint32_t first = client.tokenId();
    // The test drives the client itself, so the renewal happens in the explicit call after this
    // sleep. A changed token id proves that it took place, and the reads that follow use the
    // session after it.
    std::this_thread::sleep_until(client.renewalDue());
    client.renewIfDue();
    EXPECT_NE(client.tokenId(), first);
    for (int i = 0; i < 3; ++i) {
        auto read = client.read({{wt::ua::NodeId::Numeric(0, wt::ua::kServerStatusState), wt::ua::kAttrValue}});
        ASSERT_TRUE(read.ok()) << wt::ua::StatusText(read.status);
        // State 0 is Running in OPC UA.
        EXPECT_EQ(std::get<int32_t>(read.value.at(0).value.scalar), 0);
    }
    client.close();
}

TEST_P(UaSecurityInterop, UserNameIsAcceptedOnTheSecuredEndpoint) {
    Values rec, refused;
    options_.client.credentials = {"operator", "s3cret-pw"};
    auto good = wt::ua::MakeUaBackend(options_);
    ASSERT_TRUE(good->connect(&rec));
    EXPECT_TRUE(rec.waitUp()) << rec.reason();
    options_.client.credentials = {"operator", "wrong"};
    auto bad = wt::ua::MakeUaBackend(options_);
    // A wrong password does not make connect() fail: it returns true, and the refusal arrives
    // later through the listener.
    ASSERT_TRUE(bad->connect(&refused));
    EXPECT_TRUE(refused.waitDown("BadUserAccessDenied")) << refused.reason();
}

INSTANTIATE_TEST_SUITE_P(Modes, UaSecurityInterop,
                         ::testing::Values(MessageSecurityMode::Sign, MessageSecurityMode::SignAndEncrypt),
                         [](const auto& p) {
                             return p.param == MessageSecurityMode::Sign ? "Sign" : "SignAndEncrypt";
                         });

} // namespace
