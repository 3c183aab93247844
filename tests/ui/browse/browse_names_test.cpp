/*
 * Checks the text rules of browsing on literal values: how a tag name is put together, how a
 * machine name is cut from a path or host name, and how announced servers turn into endpoint URLs
 * and machine groups.
 */
#include <gtest/gtest.h>

#include "ui/browse/browse_node.h"
#include "ui/browse/network_services.h"
#include "ui/browse/tag_select_dialog.h"

namespace {

TEST(BrowseNames, TagNamesOfLocalAndRemoteServers) {
    EXPECT_EQ(ComposeTagName("", "Srv", "Channel1.Device1.Tag1"), "\\Srv\\Channel1.Device1.Tag1");
    EXPECT_EQ(ComposeTagName("PC1", "Srv", "Channel1.Device1.Tag1"), "\\\\PC1\\Srv\\Channel1.Device1.Tag1");
    EXPECT_EQ(MachineNameFromRemote("\\\\PC1"), "PC1");
    // Only the part after the last backslash is kept, so a longer path yields its final element; a
    // name without backslashes passes unchanged.
    EXPECT_EQ(MachineNameFromRemote("\\\\PC1\\Share"), "Share");
    EXPECT_EQ(MachineNameFromRemote("WORKGROUP"), "WORKGROUP");
}

TEST(BrowseNames, AnnouncedServersBecomeEndpointsGroupedByMachine) {
    struct UrlCase {
        AnnouncedServer server;
        const char* url;
    };
    // The address wins over the host name, which stands in when the address is empty. IPv6 gets
    // brackets to keep its colons apart from the port, a path gains a missing leading slash, and a
    // path of "/" adds nothing.
    const UrlCase urls[] = {
        {{"A", "pc1.local", "192.0.2.7", 4840, ""}, "opc.tcp://192.0.2.7:4840"},
        {{"A", "pc1.local", "192.0.2.7", 4841, "/"}, "opc.tcp://192.0.2.7:4841"},
        {{"A", "pc1.local", "192.0.2.7", 4842, "UA/Server"}, "opc.tcp://192.0.2.7:4842/UA/Server"},
        {{"A", "pc1.local", "fe80::1", 4840, "/x"}, "opc.tcp://[fe80::1]:4840/x"},
        {{"A", "pc1.local", "", 4840, ""}, "opc.tcp://pc1.local:4840"},
    };
    for (const auto& c : urls)
        EXPECT_EQ(EndpointUrlOf(c.server), c.url);
    EXPECT_EQ(MachineNameOf("pc1.local."), "pc1");
    EXPECT_EQ(MachineNameOf("PC1.LOCAL"), "PC1");
    // Only the local suffix is cut, in either case and with or without a final dot; other domains
    // stay.
    EXPECT_EQ(MachineNameOf("pc1.example.org"), "pc1.example.org");

    // Four announcements give two machines: host names group without regard to case, and the two
    // Zeta entries differ only in address, so they count once. Machines and servers come out
    // sorted by name.
    auto machines = GroupByMachine({
        {"Zeta", "pc2.local", "192.0.2.8", 4840, ""},
        {"Alpha", "PC2.local", "192.0.2.8", 4841, ""},
        {"Beta", "ab.local", "192.0.2.9", 4840, ""},
        {"Zeta", "pc2.local", "fe80::8", 4840, ""}, // the same service seen over IPv6
    });
    ASSERT_EQ(machines.size(), 2u);
    EXPECT_EQ(machines[0].Name, "ab");
    ASSERT_EQ(machines[1].Servers.size(), 2u);
    EXPECT_EQ(machines[1].Servers[0].Instance, "Alpha");
    EXPECT_EQ(machines[1].Servers[1].Instance, "Zeta");
}

} // namespace
