/*
 * Checks how connect strings of the form KEY=value; are read, sorted into port types and written.
 * The reader cases come first, since later tests use the same lookups to confirm that written text
 * comes back unchanged. Two families of settings are then compared: the Kelvane structs with their
 * Build and Parse functions, and BacnetIpPortSettings with its own parser and canonical writer.
 * Both work on the same text but differ in defaults, in the range of ports they keep and in which
 * empty pairs they write.
 */
#include "portconfig/connect_string.h"

#include <gtest/gtest.h>

namespace {

TEST(ConnectStringReader, PairsSeparatorsAndLimits) {
    // 255 characters is the longest key or value that reads back; 256 is one past the limit, so
    // these strings sit on both sides of it.
    const std::string k255(255, 'K'), v255(255, 'v'), v256(256, 'v');
    // A missing key and an empty value are different results: "A=;" gives an empty string, while
    // an absent key gives nullopt. The last case passes an explicit length of 6 because its value
    // contains a null character, which a plain literal would be cut at.
    const struct {
        std::string s;
        const char* key;
        std::optional<std::string> expected;
    } cases[] = {
        {"TYPE=BACNETIP;NETWORK=5;DESCRIPTION=a=b;", "DESCRIPTION", "a=b"},
        {"TYPE=BACNETIP;NETWORK=5;DESCRIPTION=a=b;", "NETWORK", "5"},
        {"NETWORK=5", "NETWORK", std::nullopt},            // no final ";"
        {"type=BACNETIP;", "TYPE", std::nullopt},          // case-sensitive keys
        {"TYPE=BACNETIP;X;NETWORK=5;", "NETWORK", std::nullopt}, // hidden behind a malformed pair
        {"TYPE=BACNETIP;X;NETWORK=5;", "TYPE", "BACNETIP"},
        {"A=1;A=2;", "A", "1"},                            // first pair wins
        {"A=;B=2;", "A", ""},
        {"=x;B=2;", "B", "2"},
        {"", "A", std::nullopt},
        {";A=1;", "A", std::nullopt},
        {"A=1;B=2", "B", std::nullopt},
        {k255 + "=1;", k255.c_str(), "1"},
        {"A=" + v255 + ";", "A", v255},
        {"A=" + v256 + ";B=1;", "A", std::nullopt},
        {"A=" + v256 + ";B=1;", "B", std::nullopt},        // an over-long pair ends the search
        {std::string("A=x\0y;", 6), "A", std::string("x\0y", 3)},
    };
    for (const auto& c : cases) {
        // The trace is cut to 60 characters so that the cases with 255 or 256 characters do not
        // flood the output of a failure.
        SCOPED_TRACE(c.s.substr(0, 60) + " / " + c.key);
        const auto v = GetConnectValue(c.s, c.key);
        // Presence is compared with ASSERT first, so that c.expected is known to hold a value when
        // it is dereferenced below.
        ASSERT_EQ(v.has_value(), c.expected.has_value());
        if (v) {
            EXPECT_EQ(*v, *c.expected);
        }
    }
}

TEST(ConnectStringReader, IntegersReadLikeAtoiWithEitherDefault) {
    const std::string s = "A= 12x;B=-3;C=abc;D=;E=+7;";
    // Leading blanks and a sign are accepted and reading stops at the first non-digit, so " 12x"
    // gives 12. Text without digits gives 0, not the default.
    EXPECT_EQ(GetConnectInt(s, "A"), 12);
    EXPECT_EQ(GetConnectInt(s, "B"), -3);
    EXPECT_EQ(GetConnectInt(s, "C"), 0);
    EXPECT_EQ(GetConnectInt(s, "D"), 0);
    EXPECT_EQ(GetConnectInt(s, "E"), 7);
    EXPECT_EQ(GetConnectInt(s, "F"), -1);
    // The default answers only for a key that is absent: F gives 47808 here, while B keeps its own
    // -3 in the next call but one.
    EXPECT_EQ(GetConnectInt(s, "F", 47808), 47808);
    EXPECT_EQ(GetConnectInt(s, "B", 47808), -3);

    // Out-of-range numbers saturate instead of wrapping.
    const std::string big = "A=99999999999999999999;B=-2147483649;C=2147483647;D=\t\n-12;E=- 1;";
    EXPECT_EQ(GetConnectInt(big, "A"), 2147483647);
    // -2147483649 is one below the smallest int and stops at that limit. The expected value is
    // written as a subtraction because 2147483648 does not fit an int before the minus sign is
    // applied.
    EXPECT_EQ(GetConnectInt(big, "B"), -2147483647 - 1);
    EXPECT_EQ(GetConnectInt(big, "C"), 2147483647);
    EXPECT_EQ(GetConnectInt(big, "D"), -12);
    // The blank after the minus sign ends the number before any digit is read, so the result is 0
    // and not -1.
    EXPECT_EQ(GetConnectInt(big, "E"), 0);
}

TEST(ConnectStringReader, PortTypes) {
    // Two questions are asked of each string: which type it names, and whether the program handles
    // that type. BACNETLON and BACNETLEGACYAPI have a type of their own but answer false to the
    // second. The match is exact, so lower case or a trailing blank gives Unrecognised.
    const struct {
        const char* s;
        PortType type;
        bool program;
    } cases[] = {
        {"TYPE=BACNETIP;", PortType::BacnetIp, true},
        {"NETWORK=1;TYPE=BACNETETHERNET;", PortType::BacnetEthernet, true},
        {"TYPE=BACNETMSTP;", PortType::BacnetMstp, true},
        {"TYPE=BACNETPTP;", PortType::BacnetPtp, true},
        {"TYPE=BACNETANEXH;", PortType::BacnetAnnexH, true},
        {"TYPE=BACNETAPI;", PortType::BacnetApi, true},
        {"TYPE=BACNETLON;", PortType::BacnetLon, false},
        {"TYPE=BACNETLEGACYAPI;", PortType::BacnetLegacyApi, false},
        {"type=BACNETIP;", PortType::Unrecognised, false},
        {"TYPE=BACNETIP ;", PortType::Unrecognised, false},
        {"TYPE=bacnetip;", PortType::Unrecognised, false},
        {"NETWORK=1;", PortType::Unrecognised, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(GetPortType(c.s), c.type);
        EXPECT_EQ(ProgramRecognisesPortType(c.type), c.program);
    }
    EXPECT_STREQ(PortTypeText(PortType::BacnetMstp), "BACNETMSTP");
    // There is no text for Unrecognised, so a caller must be ready for a null pointer before using
    // the result as a string.
    EXPECT_EQ(PortTypeText(PortType::Unrecognised), nullptr);
}

// A port that is not a foreign device. The fields left unset keep the struct's defaults, which the
// expected strings below rely on, such as ETH=0.
KelvaneIpPort PlantPort() {
    KelvaneIpPort p;
    p.network = 2;
    p.udpPort = 47812;
    p.timeToLive = 60;
    p.ipAddress = "192.168.1.10";
    p.subnetMask = "255.255.255.0";
    p.description = "Plant";
    return p;
}

TEST(ConnectStringWriters, LibraryFormsOfEveryKind) {
    // timeToLive comes out as FOREIGNDEVICEEXPIRYTIME even for an ordinary port, but the two BBMD
    // pairs are left out while foreignDevice is not set.
    EXPECT_EQ(BuildKelvaneIpString(PlantPort()),
              "TYPE=BACNETIP;NETWORK=2;UDPPORT=47812;ETH=0;BBMDMAXFOREIGNDEVICES=0;FOREIGNDEVICEEXPIRYTIME=60;"
              "IPADDRESS=192.168.1.10;SUBNETMASK=255.255.255.0;DESCRIPTION=Plant;");

    // Unset addresses are still written, as "IPADDRESS=;" and "SUBNETMASK=;". The BBMD pairs go
    // between the mask and the description, and UDPPORT shows the default 47808.
    KelvaneIpPort foreign;
    foreign.network = 7;
    foreign.timeToLive = 300;
    foreign.foreignDevice = true;
    foreign.bbmdAddress = "10.0.0.1";
    foreign.bbmdPort = 47809;
    EXPECT_EQ(BuildKelvaneIpString(foreign),
              "TYPE=BACNETIP;NETWORK=7;UDPPORT=47808;ETH=0;BBMDMAXFOREIGNDEVICES=0;FOREIGNDEVICEEXPIRYTIME=300;"
              "IPADDRESS=;SUBNETMASK=;BBMDIPADDRESS=10.0.0.1;BBMDPORTNO=47809;DESCRIPTION=;");

    EXPECT_EQ(BuildKelvaneEthernetString({3, 1, "Eth"}), "TYPE=BACNETETHERNET;NETWORK=3;NIC=1;DESCRIPTION=Eth;");
    // The expected text is compared as a whole, so the order of the pairs counts as well as their
    // values. Pairs such as DATABITS=8 and NO_TOKEN=500 are not given in the initialiser.
    EXPECT_EQ(BuildKelvaneMstpString({4, 2, 38400, 5, 10, 64, "Field bus"}),
              "TYPE=BACNETMSTP;NETWORK=4;PORT=2;BAUDRATE=38400;DATABITS=8;STOPBITS=0;HANDSHAKING=0;TS=5;SLOT=10;"
              "MAX_INFO_FRAMES=10;MAX_MASTER=64;MIN_OCTETS=4;NO_TOKEN=500;POLL=50;REPLY_TIMEOUT=300;RETRY_TOKEN=1;"
              "USEAGE_DELAY=15;USEAGE_TIMEOUT=100;DESCRIPTION=Field bus;");
    EXPECT_EQ(BuildKelvanePtpString({5, 16, 57600, "Modem"}),
              "TYPE=BACNETPTP;NETWORK=5;PORT=16;BAUDRATE=57600;DATABITS=8;STOPBITS=0;HANDSHAKING=0;"
              "DESCRIPTION=Modem;");
}

TEST(ConnectStringWriters, TextsThatCouldNotBeReadBackAreRefused) {
    KelvaneIpPort p = PlantPort();
    // The semicolon would end the description after "a", and the rest would read back as a UDPPORT
    // pair of its own. The writer returns no string at all instead of a shortened one.
    p.description = "a;UDPPORT=1";
    EXPECT_FALSE(BuildKelvaneIpString(p));
    p.description = std::string(256, 'd');
    EXPECT_FALSE(BuildKelvaneIpString(p));
    // 255 characters is the longest value the reader returns, so this description must be written
    // and come back whole.
    p.description = std::string(255, 'd');
    const auto ok = BuildKelvaneIpString(p);
    ASSERT_TRUE(ok);
    EXPECT_EQ(GetConnectValue(*ok, "DESCRIPTION"), std::string(255, 'd'));
    EXPECT_FALSE(BuildKelvaneEthernetString({1, 0, "x;y"}));
}

TEST(ProgramBacnetIpPort, RewriteAtDeviceStart) {
    // The library's string as the program rewrites it: BBMDPORTNO comes in.
    BacnetIpPortSettings s = ParseBacnetIpPort(*BuildKelvaneIpString(PlantPort()));
    // The library's string for an ordinary port has no BBMDPORTNO, so this value is the parser's
    // default; the rewrite then puts it in front of the addresses.
    EXPECT_EQ(s.bbmdPortNo, 47808);
    s.bbmdMaxForeignDevices = 8;
    EXPECT_EQ(CanonicalBacnetIpString(s),
              "TYPE=BACNETIP;NETWORK=2;UDPPORT=47812;ETH=0;BBMDMAXFOREIGNDEVICES=8;FOREIGNDEVICEEXPIRYTIME=60;"
              "BBMDPORTNO=47808;IPADDRESS=192.168.1.10;SUBNETMASK=255.255.255.0;DESCRIPTION=Plant;");

    const std::string fallback =
        "TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;ETH=0;BBMDMAXFOREIGNDEVICES=8;FOREIGNDEVICEEXPIRYTIME=120;";
    // The input already has the canonical order, so the added BBMDPORTNO is the only difference.
    // Address, mask and description are absent from it and are not written as empty pairs.
    EXPECT_EQ(CanonicalBacnetIpString(ParseBacnetIpPort(fallback)), fallback + "BBMDPORTNO=47808;");

    // Defaults of a bare string; ETH and texts are carried over as read.
    const BacnetIpPortSettings bare = ParseBacnetIpPort("TYPE=BACNETIP;ETH=3;BBMDIPADDRESS=10.1.1.1;");
    EXPECT_EQ(bare.network, 1);
    EXPECT_EQ(bare.udpPort, 47808);
    EXPECT_EQ(bare.foreignDeviceExpiryTime, 120);
    EXPECT_EQ(CanonicalBacnetIpString(bare),
              "TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;ETH=3;BBMDMAXFOREIGNDEVICES=0;FOREIGNDEVICEEXPIRYTIME=120;"
              "BBMDPORTNO=47808;BBMDIPADDRESS=10.1.1.1;");
}

TEST(ProgramBacnetIpPort, LibraryAndProgramReadPortsDifferently) {
    // 47900 tells the two readers apart: the program's parser keeps it, while the library's falls
    // back to 47808. BBMDPORTNO alone does not make the port a foreign device.
    const std::string s = "TYPE=BACNETIP;NETWORK=9;UDPPORT=47900;BBMDPORTNO=1;";
    EXPECT_EQ(ParseBacnetIpPort(s).udpPort, 47900);
    EXPECT_EQ(ParseBacnetIpPort(s).bbmdPortNo, 1);
    KelvaneIpPort k = ParseKelvaneIpPort(s);
    EXPECT_EQ(k.udpPort, 47808);
    EXPECT_FALSE(k.foreignDevice);
    EXPECT_EQ(k.timeToLive, 120);
    EXPECT_EQ(k.bbmdPort, 47808);

    // The presence of a BBMD address turns foreignDevice on and changes the default expiry time
    // from 120 to 60. 47811 is kept, but the BBMD port 47900 becomes 47808.
    k = ParseKelvaneIpPort("TYPE=BACNETIP;NETWORK=9;UDPPORT=47811;BBMDIPADDRESS=10.0.0.2;BBMDPORTNO=47900;");
    EXPECT_EQ(k.udpPort, 47811);
    EXPECT_TRUE(k.foreignDevice);
    EXPECT_EQ(k.bbmdAddress, "10.0.0.2");
    EXPECT_EQ(k.bbmdPort, 47808);
    EXPECT_EQ(k.timeToLive, 60);
    // An expiry time given in the string wins over both defaults.
    EXPECT_EQ(ParseKelvaneIpPort("TYPE=BACNETIP;BBMDIPADDRESS=;FOREIGNDEVICEEXPIRYTIME=45;").timeToLive, 45);
    // A missing network is reported as -1 here, whereas the program's own parser gives 1 for a
    // string without one.
    EXPECT_EQ(ParseKelvaneIpPort("TYPE=BACNETIP;").network, -1); // clamped later by the page
}

} // namespace
