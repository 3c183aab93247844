// The port pages' checks without a window, and a connect string checked whole.
#include "portconfig/port_checks.h"

#include "com_port_home.h"

namespace {

using PortChecks = ComPortHome;

// Opens a page on an empty string and then sets the subnet mask, Com port and adapter, so that a
// case changes only what it tests. The opening defaults count too: later cases rely on network 1
// and UDP port 47808 without setting them.
PortPageInput Page(PortPageKind kind) {
    PortPageInput in = InitialPageInput(kind, "");
    in.subnetMask = "255.255.255.0";
    in.serialPort = 2;
    in.adapter = 0;
    return in;
}

// One row of the page table: an input, the connect strings of the ports already there, and the
// refusal expected. The strings are held as views, so they must point at text that outlives the
// row; here they are literals.
struct PageCase {
    const char* what;
    PortPageInput input;
    std::vector<std::string_view> others;
    const char* field;   // "" when accepted
    // Null when the text depends on the machine; the loop then builds it from the fixture's
    // MissingDevice().
    const char* message; // the text shown (or, for a beep, the command line's)
    bool shown;
};

// Runs each row through CheckPortPage and compares the verdict, the blamed field and the text. An
// accepted row has an empty field and an empty message.
TEST_F(PortChecks, PagesRefuseWhatTheirOkRefuses) {
    // The change is applied to a new page made for the call, so no row can see another row's
    // edits.
    const auto ip = [](auto change) {
        PortPageInput in = Page(PortPageKind::BacnetIp);
        change(in);
        return in;
    };
    // Takes the kind as an argument because Ethernet rows are built with it as well as PTP and
    // MS/TP ones.
    const auto serial = [](PortPageKind kind, auto change) {
        PortPageInput in = Page(kind);
        change(in);
        return in;
    };
    // Holds both network 1 and UDP port 47808, the values an untouched BACnet/IP page opens with.
    // A row that means to test only one of the two clashes has to move the other value away.
    const std::vector<std::string_view> ipOnOne = {"TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;"};
    const std::vector<std::string_view> mstpOnCom2 = {"TYPE=BACNETMSTP;NETWORK=7;PORT=2;"};
    // One character over the limit of 100 that the messages name.
    const std::string longName(101, 'n');
    // Several rows pin rules that are easy to break. A BACnet/IP entry without UDPPORT counts as
    // 47808 and clashes, while an Ethernet entry without NIC clashes with no adapter. Network
    // numbers are compared across kinds, UDP ports only with BACnet/IP entries. The row with both
    // a BBMD address of 101 characters and network 0 must blame the address, which fixes the
    // order: lengths first, then numbers.
    const PageCase cases[] = {
        {"second BACnet/IP port on the same UDP port", ip([](auto& in) { in.network = "2"; }), ipOnOne,
         port_field::kUdpPort, "The UDP Port Number is already in use!", true},
        {"second BACnet/IP port on another UDP port", ip([](auto& in) { in.network = "2"; in.udpPort = "47812"; }),
         ipOnOne, "", "", true},
        {"UDP port of a missing UDPPORT key", ip([](auto& in) { in.network = "2"; }),
         {"TYPE=BACNETIP;NETWORK=1;"}, port_field::kUdpPort, "The UDP Port Number is already in use!", true},
        {"an Ethernet port on 47808 does not clash", ip([](auto& in) { in.network = "2"; }),
         {"TYPE=BACNETETHERNET;NETWORK=1;UDPPORT=47808;NIC=0;"}, "", "", true},
        {"network number in use by another kind", ip([](auto& in) { in.udpPort = "47809"; }),
         {"TYPE=BACNETANEXH;NETWORK=1;"}, port_field::kNetwork, "This Network Number is already in use!", true},
        {"empty entries never clash", ip([](auto&) {}), {""}, "", "", true},
        {"time to live 20", ip([](auto& in) { in.timeToLive = "20"; }), {}, port_field::kTimeToLive,
         "The UDP Port you have selected is invalid.  Please select a number between 30 and 1800.", true},
        {"UDP port above the range", ip([](auto& in) { in.udpPort = "47813"; }), {}, port_field::kUdpPort,
         "The UDP Port you have selected is invalid.  Please select a number between 47808 and 47812.", true},
        {"network that is no number", ip([](auto& in) { in.network = "1x"; }), {}, port_field::kNetwork,
         "The network number you have selected is invalid.  Please select a number between 1 and 65534.", true},
        {"network 65535", ip([](auto& in) { in.network = "65535"; }), {}, port_field::kNetwork,
         "The network number you have selected is invalid.  Please select a number between 1 and 65534.", true},
        {"BBMD port out of range", ip([](auto& in) { in.bbmdPort = "1"; }), {}, port_field::kBbmdPort,
         "The UDP Port you have selected is invalid.  Please select a number between 47808 and 47812.", true},
        {"subnet mask 255.255.255.255", ip([](auto& in) { in.subnetMask = "255.255.255.255"; }), {},
         port_field::kSubnetMask,
         "The Subnet Mask you have selected is invalid, please enter a subnet mask eg 255.0.0.0", true},
        {"subnet mask without a dot", ip([](auto& in) { in.subnetMask = "16777215"; }), {}, port_field::kSubnetMask,
         "The Subnet Mask you have selected is invalid, please enter a subnet mask eg 255.0.0.0", true},
        {"name of 101 characters beeps", ip([&](auto& in) { in.name = longName; }), {}, port_field::kName,
         "The name is longer than 100 characters.", false},
        {"length comes before numbers", ip([&](auto& in) { in.bbmdAddress = longName; in.network = "0"; }), {},
         port_field::kBbmdAddress, "The BBMD address is longer than 100 characters.", false},
        {"Ethernet without an adapter", serial(PortPageKind::Ethernet, [](auto& in) { in.adapter = -1; }), {},
         port_field::kAdapter, "Invalid Nework Interface Adapter!", true},
        {"Ethernet on a card in use", serial(PortPageKind::Ethernet, [](auto& in) { in.network = "2"; }),
         {"TYPE=BACNETETHERNET;NETWORK=1;NIC=0;"}, port_field::kAdapter,
         "The Network Interface Card is already in use!", true},
        {"Ethernet beside one without NIC", serial(PortPageKind::Ethernet, [](auto& in) { in.network = "2"; }),
         {"TYPE=BACNETETHERNET;NETWORK=1;"}, "", "", true},
        {"PTP on the Com port of an MS/TP port", serial(PortPageKind::Ptp, [](auto&) {}), mstpOnCom2,
         port_field::kSerialPort, "The Com Port is already in use!", true},
        {"PTP on another Com port", serial(PortPageKind::Ptp, [](auto& in) { in.serialPort = 3; }), mstpOnCom2, "", "",
         true},
        {"MS/TP MAC address 128", serial(PortPageKind::Mstp, [](auto& in) { in.macAddress = "128"; }), {},
         port_field::kMacAddress,
         "The mac address you have selected is invalid.  Please select a number between 0 and 127.", true},
        {"MS/TP max master 0", serial(PortPageKind::Mstp, [](auto& in) { in.maxMaster = "0"; }), {},
         port_field::kMaxMaster,
         "The max master number number you have selected is invalid.  Please select a number between 1 and 127.",
         true},
        {"MS/TP max info frames 51", serial(PortPageKind::Mstp, [](auto& in) { in.maxInfoFrames = "51"; }), {},
         port_field::kMaxInfoFrames,
         "The max info frames number you have selected is invalid.  Please select a number between 1 and 50.", true},
        {"MS/TP on a serial device that is missing", serial(PortPageKind::Mstp, [](auto& in) { in.serialPort = 5; }),
         {}, port_field::kSerialPort, nullptr, true},
    };
    for (const PageCase& c : cases) {
        // The rows share the same expectations, so a failure is only traceable through the row's
        // description.
        SCOPED_TRACE(c.what);
        PortValue value;
        const PortCheck check = CheckPortPage(c.input, c.others, &value);
        EXPECT_EQ(check.ok, c.field[0] == '\0');
        // Compares characters, not pointers, and a null does not equal "". An accepted check must
        // therefore carry an empty field name rather than none.
        EXPECT_STREQ(check.field, c.field);
        // Com 5 is spelled out because the one row with a null message sets serialPort to 5.
        const std::string expected =
            c.message ? c.message : "Com 5 (" + MissingDevice() + ") does not exist on this machine!";
        EXPECT_EQ(check.message, expected);
        // The flag tells a displayed refusal from a beep, so it has no meaning for an accepted
        // page; the true in accepted rows is only a filler.
        if (!check.ok) {
            EXPECT_EQ(check.shown, c.shown);
        }
    }
}

// Follows a page the whole way: CheckPortPage turns the input into a PortValue, and
// BuildPortString turns that into the stored text. Comparing the full string pins the key order
// and the defaults the page never set, such as POLL=50.
TEST_F(PortChecks, AcceptedPagesGiveTheStringTheirWriterProduces) {
    PortPageInput in = Page(PortPageKind::Mstp);
    in.name = "Line";
    // The blanks around the number must be accepted and dropped: the string below has NETWORK=9.
    in.network = " 9 ";
    in.baudRate = 38400;
    in.macAddress = "5";
    PortValue value;
    // Stops the test on a refusal, since the value would then not be worth building a string from.
    ASSERT_TRUE(CheckPortPage(in, {}, &value));
    EXPECT_EQ(BuildPortString(value),
              "TYPE=BACNETMSTP;NETWORK=9;PORT=2;BAUDRATE=38400;DATABITS=8;STOPBITS=0;HANDSHAKING=0;TS=5;SLOT=10;"
              "MAX_INFO_FRAMES=10;MAX_MASTER=127;MIN_OCTETS=4;NO_TOKEN=500;POLL=50;REPLY_TIMEOUT=300;RETRY_TOKEN=1;"
              "USEAGE_DELAY=15;USEAGE_TIMEOUT=100;DESCRIPTION=Line;");

    in = Page(PortPageKind::BacnetIp);
    // The foreign device rules have functions of their own. Confirmation is asked for as soon as
    // the box is set, while the address, still as the page opened it, is refused until a dotted
    // one is entered.
    in.foreignDevice = true;
    EXPECT_TRUE(AsksForBbmdConfirmation(in));
    EXPECT_EQ(CheckForeignDeviceAddress(in).message,
              "The Foreign Device Address is invalid, please enter an address eg 192.168.0.4");
    in.bbmdAddress = "192.168.0.4";
    EXPECT_TRUE(CheckForeignDeviceAddress(in));
}

// Opening a page never refuses a string; it replaces what the page could not accept. Typed numbers
// move to the nearest bound: 70000 becomes 65534, 200 becomes 127, 0 becomes 1 and 99 becomes 50.
TEST_F(PortChecks, PagesOpenClampedFromTheirStartingString) {
    const PortPageInput mstp =
        InitialPageInput(PortPageKind::Mstp, "TYPE=BACNETMSTP;NETWORK=70000;PORT=17;BAUDRATE=1200;TS=200;MAX_MASTER=0;"
                                             "MAX_INFO_FRAMES=99;DESCRIPTION=Bus;");
    EXPECT_EQ(mstp.network, "65534");
    // Not the nearest bound: 17 falls back to the first Com port, not to 16. The baud rate 1200
    // likewise becomes 9600, one of the rates on offer.
    EXPECT_EQ(mstp.serialPort, 1);
    EXPECT_EQ(mstp.baudRate, 9600);
    EXPECT_EQ(mstp.macAddress, "127");
    EXPECT_EQ(mstp.maxMaster, "1");
    EXPECT_EQ(mstp.maxInfoFrames, "50");
    EXPECT_EQ(mstp.name, "Bus");

    // Another kind's string gives only name and network; its keys stay away.
    const PortPageInput ptp = InitialPageInput(PortPageKind::Ptp, "TYPE=BACNETMSTP;NETWORK=0;PORT=4;BAUDRATE=1200;");
    // The network is taken from the other kind's string and still clamped, from 0 to 1. PORT=4 is
    // ignored, so the Com port below is the default.
    EXPECT_EQ(ptp.network, "1");
    EXPECT_EQ(ptp.serialPort, 1);
    // The string has no DESCRIPTION, so the page supplies its own name.
    EXPECT_EQ(ptp.name, "New Network");

    const PortPageInput ip = InitialPageInput(
        PortPageKind::BacnetIp, "TYPE=BACNETIP;NETWORK=3;UDPPORT=47900;BBMDIPADDRESS=10.0.0.1;BBMDPORTNO=5;");
    // 47900 goes back to the default 47808 and not to the upper bound 47812; the BBMD port 5 ends
    // at the same default.
    EXPECT_EQ(ip.udpPort, "47808");
    // Nothing in the string says so directly; the presence of a BBMD address sets it.
    EXPECT_TRUE(ip.foreignDevice);
    EXPECT_EQ(ip.bbmdPort, "47808");
    EXPECT_EQ(ip.timeToLive, "60");
    // Neither string gives a time to live, yet this one opens with 120 and the one above, which
    // has BBMD keys, with 60.
    EXPECT_EQ(InitialPageInput(PortPageKind::BacnetIp, "TYPE=BACNETIP;NETWORK=3;").timeToLive, "120");
}

// Checks text that did not come from a page, so syntax, unknown or repeated keys and values
// outside the lists are refused here, besides the rules the pages share.
TEST_F(PortChecks, WholeConnectStringsAreCheckedAsTheEditorWould) {
    struct Case {
        const char* text;
        const char* message; // "" when accepted
    };
    // Takes network 1 and UDP port 47808, so an accepted BACnet/IP row must name another of each.
    // The row without UDPPORT is refused because the missing key means 47808.
    const std::vector<std::string_view> others = {"TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;"};
    // The same value can be right for one kind and wrong for another: BAUDRATE=57600 is refused
    // for MS/TP and accepted for PTP, and TS is unknown to PTP. PORT=17, which an opening page
    // quietly replaces, is an error here.
    const Case cases[] = {
        {"TYPE=BACNETIP;NETWORK=2;UDPPORT=47809;IPADDRESS=127.0.0.1;SUBNETMASK=255.0.0.0;", ""},
        {"TYPE=BACNETIP;NETWORK=2;UDPPORT=47809;IPADDR=127.0.0.1;", "Unknown key IPADDR in a BACnet/IP port."},
        {"TYPE=BACNETIP;NETWORK=two;", "NETWORK=two is not a decimal number."},
        {"TYPE=BACNETIP;NETWORK=2;", "The UDP Port Number is already in use!"},
        {"TYPE=BACNETIP;NETWORK=1;UDPPORT=47809;", "This Network Number is already in use!"},
        {"TYPE=BACNETIP;NETWORK=2;UDPPORT=47900;",
         "The UDP Port you have selected is invalid.  Please select a number between 47808 and 47812."},
        {"TYPE=BACNETIP;NETWORK=2;UDPPORT=47809;IPADDRESS=10.1;SUBNETMASK=255.255.255.255;",
         "The Subnet Mask you have selected is invalid, please enter a subnet mask eg 255.0.0.0"},
        {"TYPE=BACNETIP;NETWORK=2;UDPPORT=47809;IPADDRESS=here;", "IPADDRESS=here is not a dotted address."},
        {"TYPE=BACNETIP;NETWORK=2;UDPPORT=47809;BBMDIPADDRESS=bbmd;",
         "The Foreign Device Address is invalid, please enter an address eg 192.168.0.4"},
        {"TYPE=BACNETIP;NETWORK=2;UDPPORT=47809", "The pair \"UDPPORT=47809\" does not end with \";\"."},
        {"TYPE=BACNETIP;X;NETWORK=2;", "The pair \"X;\" is not KEY=value;."},
        {"TYPE=BACNETIP;NETWORK=2;NETWORK=3;", "The key NETWORK is given twice."},
        {"TYPE=BACNETANEXH;NETWORK=2;",
         "TYPE=BACNETANEXH is not a port kind the port editor writes (BACNETIP, BACNETETHERNET, BACNETMSTP, "
         "BACNETPTP)."},
        {"TYPE=BACNETMSTP;NETWORK=4;PORT=2;TS=128;",
         "The mac address you have selected is invalid.  Please select a number between 0 and 127."},
        {"TYPE=BACNETMSTP;NETWORK=4;PORT=2;BAUDRATE=57600;",
         "BAUDRATE=57600 is not offered; use one of 9600, 19200, 38400, 76800."},
        {"TYPE=BACNETPTP;NETWORK=4;PORT=17;",
         "The serial port (PORT) you have selected is invalid.  Please select a number between 1 and 16."},
        {"TYPE=BACNETPTP;NETWORK=4;PORT=3;BAUDRATE=57600;TS=1;", "Unknown key TS in a PTP port."},
        {"TYPE=BACNETPTP;NETWORK=4;PORT=3;BAUDRATE=57600;", ""},
        {"TYPE=BACNETETHERNET;NETWORK=4;", "Invalid Nework Interface Adapter!"},
        {"TYPE=BACNETETHERNET;NETWORK=4;NIC=15;", "NIC=15: this machine has no network adapter at that position."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Declared inside the loop so that no row starts with text left by the one before; its
        // content is checked only after the loop.
        std::string written;
        const PortCheck check = CheckPortConnectString(c.text, others, &written);
        EXPECT_EQ(check.ok, c.message[0] == '\0');
        EXPECT_EQ(check.message, c.message);
    }
    std::string written;
    // 47812 is the last UDP port of the range and must still pass.
    ASSERT_TRUE(CheckPortConnectString("TYPE=BACNETIP;NETWORK=2;UDPPORT=47812;FOREIGNDEVICEEXPIRYTIME=60;"
                                       "IPADDRESS=192.168.1.10;SUBNETMASK=255.255.255.0;DESCRIPTION=Plant;",
                                       others, &written));
    // The result is the editor's own form of the string, not a copy of the input: ETH=0 and
    // BBMDMAXFOREIGNDEVICES=0 were not given and are filled in, each at its place in the key
    // order.
    EXPECT_EQ(written, "TYPE=BACNETIP;NETWORK=2;UDPPORT=47812;ETH=0;BBMDMAXFOREIGNDEVICES=0;FOREIGNDEVICEEXPIRYTIME=60;"
                       "IPADDRESS=192.168.1.10;SUBNETMASK=255.255.255.0;DESCRIPTION=Plant;");
}

} // namespace
