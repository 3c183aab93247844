// opc.tcp framing, message assembly limits, and hostile or silent peers on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "backend.h"
#include "ua/chunks.h"
#include "ua/client.h"
#include "ua/endpoint_url.h"
#include "ua/secure_channel.h"

namespace {

using namespace wt::ua;

// The bytes repeat only every 256 positions (0, 7, 14, ... modulo 256), so a body put together
// with a piece missing or shifted does not compare equal as an all-zero one would.
std::vector<uint8_t> Body(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7);
    return b;
}

// Splits a byte stream into its chunks.
std::vector<std::span<const uint8_t>> Chunks(const std::vector<uint8_t>& stream) {
    std::vector<std::span<const uint8_t>> out;
    // The spans returned are views into the stream, not copies, so the stream must outlive them.
    std::span<const uint8_t> rest(stream);
    while (!rest.empty()) {
        // UINT32_MAX switches the size limit off here, because the sizes are checked by the tests
        // themselves. The size in the header counts the header too, so it is also the distance to
        // the next chunk.
        ChunkHeader h = DecodeChunkHeader(rest, UINT32_MAX);
        out.push_back(rest.first(h.size));
        rest = rest.subspan(h.size);
    }
    return out;
}

TEST(UaChunks, LargeMessagesAreSplitAndReassembled) {
    TransportLimits peer;
    // The sender cuts its chunks to what the receiver can take. Of 8192 bytes, 24 go to the
    // headers, which leaves 8168 for the body: 20000 bytes become 8168 + 8168 + 3664, hence three
    // chunks.
    peer.receiveBufferSize = 8192;
    uint32_t seq = 10;
    std::vector<uint8_t> body = Body(20000);
    std::vector<uint8_t> stream = EncodeSymmetricMessage({MessageType::Message, 5, 6}, seq, 42, body, peer);
    auto chunks = Chunks(stream);
    ASSERT_EQ(chunks.size(), 3u);
    // The counter is passed by reference and moves on once per chunk: 10, 11 and 12 are used, and
    // 13 is left for the next message.
    EXPECT_EQ(seq, 13u);

    TransportLimits ours;
    MessageAssembler assembler(ours);
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_LE(chunks[i].size(), 8192u);
        SecureChunk c = DecodeSecureChunk(chunks[i]);
        EXPECT_EQ(c.channelId, 5u);
        EXPECT_EQ(c.tokenId, 6u);
        EXPECT_EQ(c.requestId, 42u);
        EXPECT_EQ(c.sequenceNumber, 10 + i);
        // add() returns true only for the chunk that completes the message, and message() is read
        // after that.
        EXPECT_EQ(assembler.add(c), i + 1 == chunks.size());
    }
    EXPECT_EQ(assembler.message(), body);
}

TEST(UaChunks, AssemblyLimitsAndBadChunksAreRefused) {
    TransportLimits peer;
    peer.receiveBufferSize = 8192;
    auto stream = [&](size_t size, uint32_t requestId) {
        // Each stream counts from 1 again, because the counter is local to the lambda.
        uint32_t seq = 1;
        return EncodeSymmetricMessage({MessageType::Message, 1, 1}, seq, requestId, Body(size), peer);
    };
    struct {
        const char* what;
        // A 0 means no limit, as in the OPC UA handshake, so each row tests one limit alone: three
        // chunks against 2, and 20000 bytes against 10000.
        uint32_t maxChunks, maxMessage;
        size_t size;
    } limits[] = {{"chunk count", 2, 0, 20000}, {"message size", 0, 10000, 20000}};
    for (const auto& l : limits) {
        TransportLimits ours;
        ours.maxChunkCount = l.maxChunks;
        ours.maxMessageSize = l.maxMessage;
        MessageAssembler assembler(ours);
        // The stream needs a name of its own, since the chunks below point into it.
        auto s = stream(l.size, 1);
        auto chunks = Chunks(s);
        EXPECT_THROW(
            {
                for (auto c : chunks)
                    assembler.add(DecodeSecureChunk(c));
            },
            DecodeError)
            << l.what;
    }

    // Chunks of two messages interleaved.
    TransportLimits ours;
    MessageAssembler assembler(ours);
    // 10000 bytes take two chunks (8168 + 1832), so the first chunk of a leaves request 1 open.
    // The single chunk of b then arrives with request id 2 and must not be joined to it.
    auto a = stream(10000, 1), b = stream(100, 2);
    assembler.add(DecodeSecureChunk(Chunks(a)[0]));
    EXPECT_THROW(assembler.add(DecodeSecureChunk(Chunks(b)[0])), DecodeError);

    // Header checks: unknown type, chunk type, and a size beyond the limit.
    std::vector<uint8_t> bad = {'X', 'Y', 'Z', 'F', 16, 0, 0, 0};
    // The size of 16 is acceptable here and in the next case, so only the type letters can cause
    // the refusal.
    EXPECT_THROW(DecodeChunkHeader(bad, 8192), DecodeError);
    bad = {'M', 'S', 'G', 'Q', 16, 0, 0, 0};
    EXPECT_THROW(DecodeChunkHeader(bad, 8192), DecodeError);
    // The size is little-endian: 0, 0, 0, 0x40 reads as 0x40000000, about 1 GB against a limit of
    // 8192.
    bad = {'M', 'S', 'G', 'F', 0, 0, 0, 0x40};
    EXPECT_THROW(DecodeChunkHeader(bad, 8192), DecodeError);
    // A size of 4 is less than the 8 bytes of the header itself. If it were let through, a reader
    // that subtracts the header length would wrap around.
    bad = {'M', 'S', 'G', 'F', 4, 0, 0, 0};
    EXPECT_THROW(DecodeChunkHeader(bad, 8192), DecodeError);
}

TEST(UaEndpointUrl, ParsesHostPortAndPath) {
    // The accepted rows show the rules: a missing port becomes 4840, the scheme is compared
    // without regard to case, the brackets of an IPv6 address are dropped, and the path keeps its
    // leading slash. Port 0, a port above 65535, an empty host and a colon without a port are
    // refused.
    struct {
        const char* url;
        bool ok;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"opc.tcp://127.0.0.1:4841", true, "127.0.0.1", 4841, ""},
        {"opc.tcp://plant-server/UA/Server", true, "plant-server", 4840, "/UA/Server"},
        {"OPC.TCP://[::1]:48010/x", true, "::1", 48010, "/x"},
        {"opc.tcp://host:0", false, "", 0, ""},
        {"opc.tcp://host:70000", false, "", 0, ""},
        {"opc.tcp://:4840", false, "", 0, ""},
        {"http://host:4840", false, "", 0, ""},
        {"opc.tcp://host:", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        auto u = ParseEndpointUrl(c.url);
        // This has to be an ASSERT, because the result is dereferenced below when the row expects
        // success.
        ASSERT_EQ(u.has_value(), c.ok) << c.url;
        if (!u)
            continue;
        EXPECT_EQ(u->host, c.host);
        EXPECT_EQ(u->port, c.port);
        EXPECT_EQ(u->path, c.path);
    }
}

// A peer that acknowledges the Hello, sends the given bytes and closes.
class HostilePeer {
public:
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns, even if serve() has not reached accept() yet.
    explicit HostilePeer(std::vector<uint8_t> reply) : reply_(std::move(reply)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, so the kernel picks a free one; getsockname() then
        // tells which.
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    // Joining waits for serve() to finish, which takes a client that connects and later closes its
    // end. A test must therefore connect once and end its channel before the peer goes out of
    // scope.
    ~HostilePeer() {
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    void serve() {
        int c = accept(fd_, nullptr, nullptr);
        uint8_t hello[256];
        // The Hello is taken off the socket but not looked at; the answer is the same whatever it
        // says.
        recv(c, hello, sizeof hello, 0);
        // The size of 28 is the 8-byte header plus five 32-bit fields. The version (0) is already
        // in this list, and the loop adds the two buffer sizes and the two limits, where 0 means
        // no limit.
        std::vector<uint8_t> ack = {'A', 'C', 'K', 'F', 28, 0, 0, 0, 0, 0, 0, 0};
        // Each value goes out lowest byte first: 65536 becomes 0, 0, 1, 0.
        for (uint32_t v : {65536u, 65536u, 0u, 0u})
            for (int i = 0; i < 4; ++i)
                ack.push_back(static_cast<uint8_t>(v >> (8 * i)));
        // Without MSG_NOSIGNAL, a client that has already hung up would raise SIGPIPE and end the
        // whole test program.
        send(c, ack.data(), ack.size(), MSG_NOSIGNAL);
        send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        // Only the sending side is closed, so the client reads the reply and then the end of the
        // stream. Closing outright with unread input could reset the connection and lose the reply
        // on its way.
        shutdown(c, SHUT_WR);
        uint8_t sink[256];
        // Reads until the client closes or the connection fails, and throws the data away.
        while (recv(c, sink, sizeof sink, 0) > 0) {
        }
        close(c);
    }
    std::vector<uint8_t> reply_;
    int fd_;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST(UaSecureChannel, HostileChunksEndTheConnectionWithAReason) {
    // The second reply announces 20 bytes but carries 14, so the receiver must notice the end of
    // the stream in the middle of a chunk instead of waiting for the other six.
    std::vector<std::vector<uint8_t>> replies = {
        {'M', 'S', 'G', 'F', 0xFF, 0xFF, 0xFF, 0x7F},          // 2 GB chunk
        {'M', 'S', 'G', 'F', 20, 0, 0, 0, 1, 0, 0, 0, 1, 0},   // truncated, then closed
        {'B', 'A', 'D', 'F', 8, 0, 0, 0},                      // unknown message type
    };
    for (const auto& reply : replies) {
        HostilePeer peer(reply);
        TransportLimits limits;
        SecureChannel channel(limits);
        std::string url = "opc.tcp://127.0.0.1:" + std::to_string(peer.port());
        // An empty string means success. The handshake is in order for each reply, so a failure
        // can only come from receive() below.
        ASSERT_EQ(channel.connect(*ParseEndpointUrl(url), url, 2000), "");
        InboundMessage msg;
        std::string reason;
        EXPECT_FALSE(channel.receive(msg, reason));
        EXPECT_FALSE(reason.empty());
        // Ends the client's side so that the peer's drain loop stops and its destructor can join.
        channel.shutdown();
    }
}

// A loopback listener that accepts connections in its backlog and never
// answers (on any free port unless one is given); -1 when it cannot be made.
int SilentListener(std::string& url, const char* host = "127.0.0.1", uint16_t port = 0) {
    // The kernel completes the TCP handshake for connections in the backlog without an accept(),
    // so a client gets through its connect and then waits for an Acknowledge. The caller closes
    // the returned descriptor; url is written only on success.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host, &a.sin_addr);
    const int reuse = 1; // a fixed port may still be in TIME_WAIT from an earlier run
    if (silent >= 0)
        setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t len = sizeof a;
    if (silent < 0 || bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len) != 0 || listen(silent, 4) != 0) {
        if (silent >= 0)
            close(silent);
        return -1;
    }
    // getsockname() has overwritten the address, so this is the real port even when 0 was asked
    // for.
    url = "opc.tcp://" + std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
    return silent;
}

// A stop that comes while the TCP connect is on its way (no socket yet to
// shut) still ends the connect: it must not wait for the Acknowledge.
TEST(UaSecureChannel, AShutdownBeforeTheSocketExistsEndsTheConnect) {
    std::string url;
    const int silent = SilentListener(url);
    ASSERT_GE(silent, 0);
    SecureChannel channel(TransportLimits{});
    // Comes before connect() on purpose: the channel has to remember the stop, as there is no
    // socket it could act on.
    channel.shutdown();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(channel.connect(*ParseEndpointUrl(url), url, 5000), "");
    // Two seconds lie well below the connect timeout of 5000 ms, so a connect that merely ran into
    // its timeout fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "waited for the Acknowledge";
    close(silent);
}

// A secured connect first asks for the endpoints on a connection of its
// own; a stop reaches that one too instead of waiting for its Acknowledge.
TEST(UaClient, AStopEndsTheEndpointDiscoveryOfASecuredConnect) {
    std::string url;
    const int silent = SilentListener(url);
    ASSERT_GE(silent, 0);
    // The process id keeps test runs at the same time out of each other's folder.
    const auto pki = std::filesystem::temp_directory_path() / ("ua-discovery-stop-" + std::to_string(getpid()));
    ClientConfig config;
    config.endpointUrl = url;
    config.securityMode = MessageSecurityMode::SignAndEncrypt;
    config.pkiFolder = pki.string();
    config.connectTimeoutMs = 5000;
    Client client(config);
    std::string err;
    // The thread writes err, so it may be read only after the join below.
    std::thread connecting([&] { err = client.connect(); });
    pollfd p{silent, POLLIN, 0};
    // A listening socket becomes readable when a connection is waiting, which shows that the
    // client has got as far as the discovery.
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "the discovery connection never came";
    const int peer = accept(silent, nullptr, nullptr); // its Hello waits for an answer
    const auto stop = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.abort());
    connecting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(1)) << "waited for the Acknowledge";
    EXPECT_EQ(err, "connecting stopped");
    close(peer);
    close(silent);
    std::filesystem::remove_all(pki);
}

// A server given by name is looked up with FindServers at the discovery
// port of its machine before each connect; a stop reaches that connection too.
TEST(UaBackend, AStopEndsTheDiscoveryOfANamedServer) {
    std::string url;
    const int silent = SilentListener(url, "127.0.0.29", 4840);
    if (silent < 0)
        GTEST_SKIP() << "127.0.0.29:4840 is taken";
    struct : wt::BackendListener {
        void onDataChange(int32_t, int32_t, const VARIANT&, FILETIME, uint32_t) override {}
        void onShutdown() override {}
        void onConnectionState(bool, const std::string&) override {}
    } listener;
    auto backend = wt::CreateUaBackend("127.0.0.29", "Boiler House");
    ASSERT_NE(backend, nullptr);
    // Returns while the connection is still being made; the wait for the discovery happens below.
    ASSERT_TRUE(backend->connect(&listener));
    pollfd p{silent, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "the discovery connection never came";
    const int peer = accept(silent, nullptr, nullptr); // its Hello waits for an answer
    const auto stop = std::chrono::steady_clock::now();
    backend->disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(1)) << "waited for the discovery";
    close(peer);
    close(silent);
}

TEST(UaSecureChannel, MessagesArrivingTogetherOrInPiecesAreReadWhole) {
    // A message in three chunks and a small one, sent in one piece.
    std::vector<uint8_t> big(20000), small = {1, 2, 3, 4, 5};
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    TransportLimits peerLimits;
    peerLimits.receiveBufferSize = kMinChunkSize;
    uint32_t seq = 1;
    // The peer opens no secure channel, so the messages carry channel and token id 0. The sequence
    // counter runs on into the second message.
    std::vector<uint8_t> reply = EncodeSymmetricMessage({MessageType::Message, 0, 0}, seq, 5, big, peerLimits);
    // More than two full chunks, so the large message really is split into at least three.
    ASSERT_GT(reply.size(), 2 * kMinChunkSize);
    auto second = EncodeSymmetricMessage({MessageType::Message, 0, 0}, seq, 6, small, peerLimits);
    reply.insert(reply.end(), second.begin(), second.end());

    HostilePeer peer(reply);
    SecureChannel channel(TransportLimits{});
    std::string url = "opc.tcp://127.0.0.1:" + std::to_string(peer.port());
    ASSERT_EQ(channel.connect(*ParseEndpointUrl(url), url, 2000), "");
    InboundMessage msg;
    std::string reason;
    // One read from the socket may bring bytes of the second message as well. They have to be kept
    // for the next receive(), which would otherwise find only the closed connection.
    ASSERT_TRUE(channel.receive(msg, reason)) << reason;
    EXPECT_EQ(msg.requestId, 5u);
    EXPECT_EQ(msg.body, big);
    ASSERT_TRUE(channel.receive(msg, reason)) << reason;
    EXPECT_EQ(msg.requestId, 6u);
    EXPECT_EQ(msg.body, small);
    EXPECT_FALSE(channel.receive(msg, reason)); // closed
    channel.shutdown();
}

} // namespace
