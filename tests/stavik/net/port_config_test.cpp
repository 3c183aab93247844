// Reading BACnet/IP settings from connect strings as both writers produce them.
#include "net/bip_port_config.h"

#include <gtest/gtest.h>

using namespace stavik::net;

TEST(BipPortConfig, ReadsTheStringsOfBothWriters) {
    std::string error;
    // as the port editor writes it, without foreign device registration
    auto c = parseBipPortConfig("TYPE=BACNETIP;NETWORK=2;UDPPORT=47812;ETH=0;BBMDMAXFOREIGNDEVICES=0;"
                                "FOREIGNDEVICEEXPIRYTIME=60;IPADDRESS=192.168.1.10;SUBNETMASK=255.255.255.0;"
                                "DESCRIPTION=Plant;",
                                error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->network, 2);
    EXPECT_EQ(c->udpPort, 47812);
    EXPECT_EQ(c->ipAddress, 0xC0A8010Au);
    EXPECT_EQ(c->subnetMask, 0xFFFFFF00u);
    EXPECT_EQ(c->maxForeignDevices, 0u);
    EXPECT_FALSE(c->bbmd);

    // as the program rewrites it at device start, registering with a BBMD
    c = parseBipPortConfig("TYPE=BACNETIP;NETWORK=1;UDPPORT=47900;ETH=0;BBMDMAXFOREIGNDEVICES=8;"
                           "FOREIGNDEVICEEXPIRYTIME=300;BBMDPORTNO=47809;BBMDIPADDRESS=10.1.2.3;",
                           error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->udpPort, 47900);
    EXPECT_FALSE(c->ipAddress);
    EXPECT_EQ(c->maxForeignDevices, 8u);
    ASSERT_TRUE(c->bbmd);
    EXPECT_EQ(*c->bbmd, (BipAddress{0x0A010203, 47809}));
    EXPECT_EQ(c->foreignTtl, 300);

    // defaults, an empty address and 0.0.0.0 both mean all interfaces
    for (const char* s : {"TYPE=BACNETIP;", "TYPE=BACNETIP;IPADDRESS=;SUBNETMASK=;", "TYPE=BACNETIP;IPADDRESS=0.0.0.0;"}) {
        c = parseBipPortConfig(s, error);
        ASSERT_TRUE(c) << s;
        EXPECT_EQ(c->network, 1);
        EXPECT_EQ(c->udpPort, 47808);
        EXPECT_FALSE(c->ipAddress);
        EXPECT_FALSE(c->subnetMask);
        EXPECT_FALSE(c->bbmd);
    }
    // the time to live only matters with a BBMD to register with
    EXPECT_TRUE(parseBipPortConfig("TYPE=BACNETIP;FOREIGNDEVICEEXPIRYTIME=0;", error));
    EXPECT_FALSE(parseBipPortConfig("TYPE=BACNETIP;FOREIGNDEVICEEXPIRYTIME=0;BBMDIPADDRESS=10.0.0.1;", error));
    EXPECT_EQ(error, "FOREIGNDEVICEEXPIRYTIME 0 is out of range 1 to 65535");
    EXPECT_FALSE(parseBipPortConfig("TYPE=BACNETIP;BBMDIPADDRESS=10.0.0;", error));
    EXPECT_EQ(error, "BBMDIPADDRESS '10.0.0' is not an IPv4 address");
}

TEST(BipPortConfig, KindsFollowTheTypeKeyExactly) {
    EXPECT_EQ(portKind("TYPE=BACNETIP;"), PortKind::BacnetIp);
    EXPECT_EQ(portKind("TYPE=BACNETAPI;"), PortKind::Api);
    EXPECT_EQ(portKind("TYPE=BACNETANEXH;"), PortKind::AnnexH);
    EXPECT_EQ(portKind("type=BACNETIP;"), PortKind::Unknown);
    EXPECT_EQ(portKind("TYPE=BACNETIP"), PortKind::Unknown); // no final semicolon
    EXPECT_EQ(portKind("X;TYPE=BACNETIP;"), PortKind::Unknown); // hidden behind a malformed pair
}
