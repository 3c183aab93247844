/*
 * Runs ParseTagName over a table of accepted and refused names, compares the parts it splits out,
 * and checks the key that ConnectionKey makes of machine and server.
 */
#include <gtest/gtest.h>

#include "opc/tag_name.h"

// One leading backslash starts a server and an item, two start a machine, a server and an item.
// The item is all that follows the backslash after the server, so "\Sim\\x" gives the item "\x".
TEST(TagName, ParsesBothFormsAndRefusesTheRest)
{
    struct Case {
        const char* name;
        bool valid;
        const char* machine = "";
        const char* server = "";
        const char* item = "";
    } cases[] = {
        {"\\Sim\\Item", true, "", "Sim", "Item"},
        {"\\\\PC\\Sim\\A\\B", true, "PC", "Sim", "A\\B"},
        {"\\Sim\\Plant.Boiler1.Temperature", true, "", "Sim", "Plant.Boiler1.Temperature"},
        {"\\Sim\\\\x", true, "", "Sim", "\\x"},
        {"\\<OPC Server Name>\\<OPC Tag Name>", true, "", "<OPC Server Name>", "<OPC Tag Name>"},
        {"\\\\\\Sim\\Item", false, "", "", ""},  // three backslashes: no machine
        {"\\Sim\\", false, "", "", ""},          // empty item
        {"\\\\PC\\Sim\\", false, "", "", ""},    // empty item
        {"\\\\PC\\Sim", false, "", "", ""},      // no item
        {"\\\\PC", false, "", "", ""},           // machine only
        {"\\\\", false, "", "", ""},
        {"\\\\PC\\\\Item", false, "", "", ""},   // empty server
        {"\\\\Item", false, "", "", ""},
        {"\\Sim", false, "", "", ""},
        {"\\\\Sim", false, "", "", ""},
        {"\\", false, "", "", ""},
        {"", false, "", "", ""},
        {"Sim\\Item", false, "", "", ""},        // no leading backslash
        {"X\\Sim\\Item", false, "", "", ""},
    };
    for (const Case& c : cases) {
        OpcTagName out;
        // A wrong verdict ends the whole table here, while a wrong part below lets the remaining
        // cases run.
        ASSERT_EQ(ParseTagName(c.name, out), c.valid) << c.name;
        // What a refused name leaves in out is not checked.
        if (!c.valid)
            continue;
        EXPECT_EQ(out.Machine, c.machine) << c.name;
        EXPECT_EQ(out.Server, c.server) << c.name;
        EXPECT_EQ(out.Item, c.item) << c.name;
    }
}

TEST(TagName, KeyJoinsMachineAndServerWithoutSeparator)
{
    EXPECT_EQ(ConnectionKey("", "Sim"), "Sim");
    EXPECT_EQ(ConnectionKey("PC", "Sim"), "PCSim");
}
