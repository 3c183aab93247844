// Connections against the real client library and its simulation server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/gateway_queues.h"
#include "opc/opc_callbacks.h"
#include "opc/opc_connection_manager.h"
#include "opc/tag_name.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "sim/sim_address_space.h"
#include "sim/sim_hooks.h"

using namespace std::chrono_literals;

namespace {

const std::string kSim = wt::sim::kSimulationServerName;

// The two forms of a tag name: with an empty machine one leading backslash, as in \server\item,
// otherwise two, as in \\localhost\server\item.
std::string Tag(const std::string& item, const std::string& machine = "")
{
    return machine.empty() ? "\\" + kSim + "\\" + item : "\\\\" + machine + "\\" + kSim + "\\" + item;
}

// The object type decides how a value is written: the write test sends type 1 as a real and types
// 4 and 5 as booleans, and type 6 is refused.
TagRecord Record(const std::string& tagName, int32_t type = 2)
{
    TagRecord r;
    r.TagName = tagName;
    r.ObjectType = type;
    return r;
}

// Gives each test its own program home, and with it its own registry values, collects the log
// lines and starts with an empty update queue. The queue is shared by the process, so values from
// an earlier test would otherwise be taken for new ones.
class OpcConnections : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/opc_test_XXXXXX";
        // mkdtemp writes the final name over the X characters, so dir has to be a writable array.
        ASSERT_TRUE(mkdtemp(dir));
        home_ = dir;
        setenv("PONTYX_HOME", home_.c_str(), 1);
        // The home has just changed, so values cached from the previous one must be dropped before
        // anything is read.
        registry::ResetCache();
        SetLogSink([this](const std::string& line) {
            // Lines can be logged from other threads while a test reads them, so every access to
            // errors_ takes this mutex.
            std::lock_guard lock(logMutex_);
            errors_.push_back(line);
        });
        DrainUpdates();
    }
    void TearDown() override
    {
        // The sink refers to this fixture, so it is taken out before the fixture goes away.
        SetLogSink(nullptr);
        std::filesystem::remove_all(home_);
    }
    void ClearErrors()
    {
        std::lock_guard lock(logMutex_);
        errors_.clear();
    }
    std::vector<std::string> Errors()
    {
        std::lock_guard lock(logMutex_);
        return errors_;
    }
    static void DrainUpdates()
    {
        UpdateEntry e;
        while (PopUpdate(e) == 0) {
        }
    }
    // Waits until every item has queued a value; the newest of each.
    static std::map<int32_t, UpdateEntry> WaitForUpdates(std::set<int32_t> items)
    {
        std::map<int32_t, UpdateEntry> newest;
        // After two seconds the map is returned as it is, without the items that stayed silent.
        // Callers therefore check its size or count before using an entry.
        for (auto deadline = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(5ms)) {
            UpdateEntry e;
            while (PopUpdate(e) == 0) // from the back: newest first
                if (items.erase(e.ItemHandle))
                    newest.emplace(e.ItemHandle, std::move(e));
            if (items.empty())
                break;
        }
        return newest;
    }

    std::string home_;
    std::mutex logMutex_;
    std::vector<std::string> errors_;
};

} // namespace

TEST_F(OpcConnections, TagsOfOneServerShareAConnectionAndValuesReachTheQueue)
{
    OpcConnectionManager manager;
    TagRecord a = Record(Tag("Plant.Boiler1.Setpoint")), b = Record(Tag("Plant.Boiler1.Enable"), 4);
    // Loading the first tag also makes the connection to its server; the second tag finds it and
    // joins it. The handles are written back into the record.
    ASSERT_EQ(manager.LoadOpcTag(a), 0);
    ASSERT_EQ(manager.LoadOpcTag(b), 0);
    EXPECT_EQ(manager.ConnectionCount(), 1u);
    EXPECT_GT(a.ItemHandle, 0);
    EXPECT_NE(a.ItemHandle, b.ItemHandle);
    EXPECT_EQ(a.GroupHandle, b.GroupHandle);
    EXPECT_EQ(a.GroupHandle, manager.GroupHandleOf("", kSim));
    EXPECT_GT(manager.ServerHandleOf("", kSim), 0);
    // -1 stands for a server without a connection, for both kinds of handle.
    EXPECT_EQ(manager.ServerHandleOf("", "Other"), -1);
    EXPECT_EQ(manager.GroupHandleOf("", "Other"), -1);

    const OpcServerConnection* c = manager.FindConnection("", kSim);
    ASSERT_TRUE(c);
    // The home is new and holds no settings, so these are the default rate and deadband.
    EXPECT_EQ(c->UpdateRate(), 2000u);
    EXPECT_FLOAT_EQ(c->Deadband(), 0.1f);
    EXPECT_EQ(c->Items().size(), 2u);

    auto updates = WaitForUpdates({a.ItemHandle});
    ASSERT_EQ(updates.count(a.ItemHandle), 1u);
    const UpdateEntry& e = updates[a.ItemHandle];
    EXPECT_EQ(e.GroupHandle, a.GroupHandle);
    EXPECT_EQ(e.Quality, 192u);
    ASSERT_EQ(e.Value.vt(), VT_R8);
    EXPECT_EQ(e.Value.get().dblVal, 65.0);
    EXPECT_NE(FileTimeToTicks(e.TimeStamp), 0u);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(OpcConnections, LocalAndRemoteTagsOfOneServerNameUseTwoConnections)
{
    OpcConnectionManager manager;
    TagRecord local = Record(Tag("Plant.Boiler1.Setpoint")), remote = Record(Tag("Plant.Boiler1.Setpoint", "localhost"));
    ASSERT_EQ(manager.LoadOpcTag(local), 0);
    // Item ids have to be unique only within one connection. Loading the same id twice on a single
    // connection is refused, as ItemErrorsAndRemoval shows.
    ASSERT_EQ(manager.LoadOpcTag(remote), 0) << "same item id, other connection";
    EXPECT_EQ(manager.ConnectionCount(), 2u);
    EXPECT_NE(manager.ServerHandleOf("", kSim), manager.ServerHandleOf("localhost", kSim));
    EXPECT_NE(local.GroupHandle, remote.GroupHandle);
    ASSERT_TRUE(manager.FindConnection("localhost", kSim));
    EXPECT_EQ(manager.FindConnection("localhost", kSim)->MachineName(), "localhost");

    manager.RemoveAllConnections();
    EXPECT_EQ(manager.ConnectionCount(), 0u);
    EXPECT_EQ(manager.ServerHandleOf("", kSim), -1);
}

TEST_F(OpcConnections, RefusalsLogTheirMessages)
{
    OpcConnectionManager manager;
    const std::string longName(10000, 'S');
    // The first three cases are refused for their names alone and must log exactly one line. The
    // last one reaches the library, whose own lines may come before it.
    struct Case {
        std::string machine, server, message;
        bool reachesLibrary; // which may log reasons of its own first
    } cases[] = {
        {"", longName, "Unable to Connect to OPC Server : Invalid Server Name - Name too long", false},
        {std::string(10000, 'M'), kSim, "Unable to Connect to OPC Server : Invalid Machine Name - Name too long", false},
        {"", "", "Unable to Connect to OPC Server : Invalid OPC Server Name - Name Empty", false},
        {"", "Halvorn.Simulation.NoSuch", "Unable to Connect to OPC Server //Halvorn.Simulation.NoSuch", true},
    };
    for (const Case& c : cases) {
        ClearErrors();
        EXPECT_EQ(manager.ConnectOpcServer(c.machine, c.server), -1);
        // One line with the real cause; a refused connection is not "Out Of memory".
        std::vector<std::string> errors = Errors();
        ASSERT_GE(errors.size(), 1u) << c.message;
        if (!c.reachesLibrary) {
            EXPECT_EQ(errors.size(), 1u) << c.message;
        }
        // The manager's own message comes last, after whatever the library logged.
        EXPECT_EQ(errors.back(), c.message);
        for (const std::string& line : errors)
            EXPECT_EQ(line.find("Out Of memory"), std::string::npos) << line;
        // The 0 means only that an entry for this server exists, not that it is connected. The
        // server handle stays -1, and that is what tells the two apart.
        EXPECT_EQ(manager.ConnectOpcServer(c.machine, c.server), 0) << "a failed connection stays";
        EXPECT_EQ(manager.ServerHandleOf(c.machine, c.server), -1);
    }

    ClearErrors();
    // Three malformed names follow: one without the leading backslash, one with an empty item and
    // one with an empty machine. The other two calls use a proper name, but this manager holds no
    // connection to that server.
    TagRecord bad = Record("Sim\\Item");
    EXPECT_EQ(manager.LoadOpcTag(bad), -1);
    EXPECT_EQ(manager.RemoveOpcTag("\\Sim\\"), -1);
    EXPECT_EQ(manager.RemoveOpcTag(Tag("Plant.Boiler1.Setpoint")), -1);
    EXPECT_EQ(manager.WriteOpcTag(Record("\\\\\\x\\y")), -1);
    EXPECT_EQ(manager.WriteOpcTag(Record(Tag("Plant.Boiler1.Setpoint"))), -1);
    // Five calls failed but only three lines are expected, since the two writes report their
    // failure by -1 alone.
    const std::vector<std::string> expected = {
        "Unable to load OPC Tag : Sim\\Item (Invalid Server Name)",
        "Unable to remove OPC Tag : \\Sim\\ (Invalid Server Name)",
        "Unable to remove OPC Tag : " + Tag("Plant.Boiler1.Setpoint") + " (Out of memory)",
    };
    EXPECT_EQ(Errors(), expected) << "writes fail silently";
}

TEST_F(OpcConnections, ItemErrorsAndRemoval)
{
    OpcConnectionManager manager;
    TagRecord a = Record(Tag("Plant.Boiler1.Setpoint")), twin = Record(Tag("Plant.Boiler1.Setpoint"));
    TagRecord missing = Record(Tag("Plant.NoSuchItem"));
    ASSERT_EQ(manager.LoadOpcTag(a), 0);
    // The twin has the same item id on the same connection, so it is refused and its handle
    // becomes -1.
    EXPECT_EQ(manager.LoadOpcTag(twin), -1);
    EXPECT_EQ(twin.ItemHandle, -1);
    EXPECT_EQ(manager.LoadOpcTag(missing), -1);
    EXPECT_EQ(missing.ItemHandle, -1);
    // Here the connection exists and only the item is unknown, so the message differs from the one
    // for a server without a connection. It also names just the item id, not the full tag name.
    EXPECT_EQ(manager.RemoveOpcTag(Tag("Plant.Boiler1.Enable")), -1);
    const std::vector<std::string> expected = {
        "Unable to create OPC Tag : Plant.Boiler1.Setpoint (OPC Tag Already Exists)",
        "Unable to create OPC Tag : Plant.NoSuchItem",
        "Unable to remove OPC Tag : Plant.Boiler1.Enable (Unable to Find OPC Tag in database)",
    };
    EXPECT_EQ(Errors(), expected);

    ASSERT_EQ(manager.RemoveOpcTag(a.TagName), 0);
    EXPECT_EQ(manager.ConnectionCount(), 1u) << "the connection stays without items";
    // Two ids were entered, the setpoint and the one the server does not know; the twin added
    // none. Removing the setpoint leaves one.
    EXPECT_EQ(manager.FindConnection("", kSim)->Items().size(), 1u) << "the failed item stays in the map";
    TagRecord again = Record(a.TagName);
    // Removal frees the id, so the same tag can be loaded again.
    EXPECT_EQ(manager.LoadOpcTag(again), 0);
}

TEST_F(OpcConnections, WritesReachTheServerAsRealOrBoolean)
{
    // With the default rate of 2000 ms an update could take as long as WaitForUpdates is willing
    // to wait. The faster rate has to be stored before the connection is made.
    ASSERT_EQ(registry::WriteDword(RegistryRoot::LocalMachine, kProgramRegistryKey, "RefreshRate", 50),
              registry::kSuccess);
    OpcConnectionManager manager;
    TagRecord binary = Record(Tag("Types.ReadWrite.Int16"), 4);
    TagRecord analog = Record(Tag("Types.ReadWrite.Float"), 1);
    TagRecord text = Record(Tag("Types.ReadWrite.String"), 5);
    for (TagRecord* r : {&binary, &analog, &text})
        ASSERT_EQ(manager.LoadOpcTag(*r), 0);
    // Built only after loading, because LoadOpcTag fills in the item handles.
    const std::set<int32_t> items = {binary.ItemHandle, analog.ItemHandle, text.ItemHandle};
    // The first values are taken off the queue here, so that the next wait sees the values written
    // below and not these.
    ASSERT_EQ(WaitForUpdates(items).size(), 3u) << "first values";

    binary.SetEnumerated(1);
    analog.SetReal(2.75f);
    text.SetEnumerated(0);
    for (TagRecord* r : {&binary, &analog, &text})
        EXPECT_EQ(manager.WriteOpcTag(*r), 0);
    auto written = WaitForUpdates(items);
    ASSERT_EQ(written.size(), 3u) << "false written to the string item too";
    // The value comes back in the item's own type: the boolean as a 16-bit integer, the real as a
    // 4-byte float.
    ASSERT_EQ(written[binary.ItemHandle].Value.vt(), VT_I2);
    EXPECT_EQ(written[binary.ItemHandle].Value.get().iVal, -1) << "VT_BOOL true is -1";
    ASSERT_EQ(written[analog.ItemHandle].Value.vt(), VT_R4);
    EXPECT_EQ(written[analog.ItemHandle].Value.get().fltVal, 2.75f);

    // A copy of a record that was just written successfully, with its handles intact, so the
    // object type alone causes the refusal.
    TagRecord other = binary;
    other.ObjectType = 6;
    EXPECT_EQ(manager.WriteOpcTag(other), -1);
}

TEST_F(OpcConnections, ShutdownMarksEachServerDownAndMovesTheStateVersion)
{
    OpcConnectionManager manager;
    TagRecord a = Record(Tag("Plant.Boiler1.Setpoint")), b = Record(Tag("Plant.Boiler1.Setpoint", "localhost"));
    ASSERT_EQ(manager.LoadOpcTag(a), 0);
    ASSERT_EQ(manager.LoadOpcTag(b), 0);
    auto allUp = [&] {
        for (const OpcConnectionState& s : manager.ConnectionStates())
            if (!s.Connected)
                return false;
        return true;
    };
    // A loaded tag does not yet mean that its connection is shown as up, so this waits up to 400
    // times 5 ms, two seconds.
    for (int i = 0; i < 400 && !allUp(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(allUp());
    // Read only when both connections are up, so that their coming up is not counted among the
    // changes expected below.
    const uint64_t before = manager.ConnectionStateVersion();
    EXPECT_EQ(wt::sim::AnnounceShutdown(kSim), 2) << "both connections are told";
    // Each of the two connections moves the version when it goes down, hence the 2. The
    // announcement may return before both have been recorded.
    for (int i = 0; i < 400 && manager.ConnectionStateVersion() < before + 2; ++i)
        std::this_thread::sleep_for(5ms);
    const std::vector<OpcConnectionState> states = manager.ConnectionStates();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].Name, "\\" + kSim);
    EXPECT_EQ(states[1].Name, "\\\\localhost\\" + kSim);
    for (const OpcConnectionState& s : states) {
        EXPECT_FALSE(s.Connected) << s.Name;
        EXPECT_EQ(s.Reason, "the server announced its shutdown");
        // Handles are matched by name, so a state that carried the other connection's group would
        // fail.
        EXPECT_EQ(s.GroupHandle, s.Name == states[0].Name ? a.GroupHandle : b.GroupHandle);
    }
}

TEST_F(OpcConnections, RateAndDeadbandComeFromTheRegistry)
{
    const std::string key = std::string(kProgramRegistryKey);
    // Both values are stored before connecting. The deadband is kept in thousandths, so 2500
    // becomes 2.5, while the requested rate of 10 comes back as 50.
    ASSERT_EQ(registry::WriteDword(RegistryRoot::LocalMachine, key, "RefreshRate", 10), registry::kSuccess);
    ASSERT_EQ(registry::WriteDword(RegistryRoot::LocalMachine, key, "Deadband", 2500), registry::kSuccess);
    OpcConnectionManager manager;
    ASSERT_EQ(manager.ConnectOpcServer("", kSim), 0);
    const OpcServerConnection* c = manager.FindConnection("", kSim);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->UpdateRate(), 50u) << "revised by the server";
    EXPECT_FLOAT_EQ(c->Deadband(), 2.5f);
}

namespace {

// A TCP listener on loopback that never accepts: connections complete in the
// backlog and are never answered.
class SilentPeer {
public:
    SilentPeer()
    {
        // The port is left at 0, so the system picks a free one and getsockname tells which. If a
        // step fails, port_ stays 0 and the test has to check for that.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentPeer() { ::close(fd_); }
    // Goes in as the server name, with an empty machine name.
    std::string Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The steady clock is not moved by changes of the system time, so the limits below hold.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// The first attempt at a silent peer lasts seconds (its steps time out); the
// state query and the stop meanwhile must not wait for it.
TEST_F(OpcConnections, StateQueryAndStopDuringASlowConnectReturnPromptly)
{
    // Declared before the manager and so destroyed after it: the peer stays silent for as long as
    // the manager can be talking to it.
    SilentPeer peer;
    ASSERT_NE(peer.Port(), 0);
    OpcConnectionManager manager;
    TagRecord good = Record(Tag("Plant.Boiler1.Setpoint"));
    // A working connection beside the slow one, so that the query has to tell them apart.
    ASSERT_EQ(manager.LoadOpcTag(good), 0);
    const auto start = std::chrono::steady_clock::now();
    // The attempt needs a thread of its own, or it would hold up this one. Its future is declared
    // after the manager, so it is waited for before the manager is destroyed.
    auto connect = std::async(std::launch::async, [&] { return manager.ConnectOpcServer("", peer.Url()); });
    // The new connection is counted before its attempt has finished, which is how the test knows
    // that the attempt is under way.
    for (int i = 0; i < 200 && manager.ConnectionCount() < 2; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(manager.ConnectionCount(), 2u);
    std::this_thread::sleep_for(100ms); // the attempt is waiting for the peer's answer
    // Without this the time limits would prove nothing, because there would be no running attempt
    // to wait for.
    ASSERT_EQ(connect.wait_for(0s), std::future_status::timeout) << "the first attempt ended early";

    auto query = std::chrono::steady_clock::now();
    const std::vector<OpcConnectionState> states = manager.ConnectionStates();
    EXPECT_LT(SecondsSince(query), 0.5);
    ASSERT_EQ(states.size(), 2u);
    for (const OpcConnectionState& s : states)
        EXPECT_EQ(s.Connected, s.Name == "\\" + kSim) << s.Name << ": " << s.Reason;
    EXPECT_NE(manager.GroupHandleOf("", kSim), -1);

    auto stop = std::chrono::steady_clock::now();
    // Removing the connections also ends the running attempt, which then returns -1 like a refused
    // one. The second allowed below covers only its thread coming back.
    manager.RemoveAllConnections();
    EXPECT_LT(SecondsSince(stop), 1.0) << "the stop waited for the connect";
    ASSERT_EQ(connect.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(connect.get(), -1);
    EXPECT_LT(SecondsSince(start), 3.0) << "a connect step's timeout is 5 s: nothing may have waited for it";
}
