/*
 * Checks the text table of all tags: a header, then one row per tag with its name, object,
 * description, state and value. Three records that differ in state and kind of value go into a
 * database, and the listing is split into lines and compared cell by cell.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/binary_text_map.h"
#include "engine/tag_database.h"
#include "tag_listing.h"

namespace {

TEST(TagListing, OneAlignedRowPerTagWithStateAndValue) {
    TagDatabase db{BinaryTextMap{}};
    TagRecord waiting;
    waiting.TagName = "\\Sim\\Waiting";
    waiting.ObjectName = "Never read";
    waiting.ObjectType = 0;
    waiting.Instance = 7;
    // Each record starts as a copy of the one before, so only the differing fields are set.
    TagRecord analog = waiting;
    analog.TagName = "\\Sim\\Analog";
    analog.ObjectName = "Temperature";
    analog.Instance = 1;
    analog.State = kTagStateGood;
    analog.SetReal(21.5f);
    TagRecord binary = analog;
    binary.TagName = "\\\\PC\\Sim\\Binary";
    binary.ObjectName = "Pump";
    binary.ObjectType = 4;
    binary.State = kTagStateError;
    binary.SetEnumerated(1);
    // Added in another order than expected below: rows are sorted by name. The remote tag comes
    // last because its second character, a backslash, sorts after the S of \Sim.
    for (const TagRecord& r : {waiting, analog, binary})
        ASSERT_EQ(db.AddTag(r), 0);

    std::istringstream text(TagListingText(db));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    // The header and three rows.
    ASSERT_EQ(lines.size(), 4u);
    const size_t objectColumn = lines[0].find("Object");
    EXPECT_EQ(lines[0].substr(0, 3), "Tag");
    const std::vector<std::vector<std::string>> expected = {
        {"\\Sim\\Analog", "analog input 1", "Temperature", "good", "21.5"},
        {"\\Sim\\Waiting", "analog input 7", "Never read", "waiting", "-"},
        {"\\\\PC\\Sim\\Binary", "binary output 1", "Pump", "error", "active"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(lines[i + 1]);
        EXPECT_EQ(lines[i + 1].find(expected[i][1]), objectColumn) << "columns line up";
        size_t at = 0;
        for (const std::string& cell : expected[i]) {
            // Each search starts where the previous cell was found, so cells in the wrong order
            // fail.
            at = lines[i + 1].find(cell, at);
            ASSERT_NE(at, std::string::npos) << cell;
        }
    }
}

} // namespace
